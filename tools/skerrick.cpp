// skerrick: work with a card from a shell through the reader driver.
//
// One run is one session: link, card search, then the subcommands in the order given (so
// `key set KEY read 4` reads with that key, and `read 4 read 5` reads twice), then the end of
// the link. Every input is checked and every input file read before the session starts, so a bad
// one sends nothing and writes no file.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "card_link.h"
#include "command_line.h"
#include "host_platform.h"
#include "key_list.h"
#include "session.h"
#include "status_text.h"

namespace skerrick_tool {
namespace {

using nlohmann::ordered_json;

int report_failure(const Settings& settings, const Failure& failure, const ordered_json& results,
                   const std::string& card) {
    Failure f = failure;
    if (!settings.show_keys) {
        f.message = mask_keys(f.message);
    }
    std::fprintf(stderr, "skerrick: %s\n", f.message.c_str());
    if (settings.json) {
        ordered_json out{{"ok", false}};
        if (!card.empty()) {
            out["card"] = card;
        }
        out["results"] = results;
        out["error"] = {{"exit_code", f.exit_code}, {"message", f.message}};
        if (f.code != 0) {
            out["error"]["code"] = f.code;
            out["error"]["code_text"] = code_text(f.code);
        }
        std::printf("%s\n", out.dump().c_str());
    }
    return f.exit_code;
}

int run(Settings& settings, std::vector<Step>& steps) {
    const ordered_json none = ordered_json::array();
    Failure failure;
    if (!load_key_file(&settings, &failure)) {
        return report_failure(settings, failure, none, "");
    }
    if (!check_steps(&steps, settings, &failure)) {
        return report_failure(settings, failure, none, "");
    }
    const bool card_needed = needs_card(steps);
    // An image viewed offline needs no reader: no port, no library.
    std::unique_ptr<CardLink> link = make_builtin_link();
    if (card_needed) {
        std::string error;
        bool usage = false;
        if (!prepare_port(settings.port, settings.device, &error, &usage)) {
            return report_failure(settings, {usage ? kBadInput : kLinkFailed, error}, none, "");
        }
        if (!settings.library.empty()) {
            int exit_code = kNoLibrary;
            link = make_library_link(settings.library, &error, &exit_code);
            if (!link) {
                return report_failure(settings, {exit_code, error}, none, "");
            }
        }
    }
    Session session(*link, settings);
    if (!session.run_all(steps, &failure)) {
        return report_failure(settings, failure, session.results(), session.card_number());
    }
    if (settings.json) {
        ordered_json out{{"ok", true}};
        if (card_needed) {
            out["card"] = session.card_number();
        }
        out["results"] = session.results();
        std::printf("%s\n", out.dump().c_str());
    }
    return kOk;
}

}  // namespace
}  // namespace skerrick_tool

int main(int argc, char** argv) {
    try {
        skerrick_tool::Settings settings;
        std::vector<skerrick_tool::Step> steps;
        int exit_code = 0;
        if (!skerrick_tool::parse_command_line(argc, argv, &settings, &steps, &exit_code)) {
            return exit_code;
        }
        const char* no_color = std::getenv("NO_COLOR");
        settings.color = !settings.json && skerrick_tool::stdout_is_terminal() &&
                         (no_color == nullptr || *no_color == 0);
        return skerrick_tool::run(settings, steps);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skerrick: %s\n", e.what());
        return skerrick_tool::kBadInput;
    }
}
