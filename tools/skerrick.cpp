// skerrick: work with a card from a shell through the reader driver.
//
// The driver library is loaded by name at run time and only its exports are called, as any host
// does. One run is one session: link, card search, then the subcommands in the order given (so
// `key set KEY read 4` reads with that key), then the end of the link. Every input is checked
// before the session starts, so a bad one sends nothing and writes no file.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "card_image.h"
#include "driver_api.h"
#include "host_platform.h"
#include "progress.h"
#include "status_text.h"

namespace skerrick_tool {
namespace {

using nlohmann::ordered_json;

enum ExitCode {
    kOk = 0,
    kCardFailed = 1,
    kBadInput = 2,
    kNoLibrary = 3,
    kNoEntryPoint = 4,
    kLinkFailed = 5,
    kNoCard = 6,
    kFileError = 7,
    kDumpIncomplete = 8,
    kRefused = 9,
};

constexpr const char* kExitCodes =
    "Exit codes: 0 success, 1 the card or reader refused an operation, 2 bad input (nothing\n"
    "sent), 3 driver library not loadable, 4 entry point missing, 5 link failed, 6 no card,\n"
    "7 file error, 8 dump written with unreadable blocks, 9 refused (not confirmed).";

constexpr const char* kMaskedKey = "************";
constexpr int kAllKeysSectors = 23;

enum class Op {
    card,
    read,
    write,
    purse_read,
    purse_write,
    key_load,
    key_set,
    key_change,
    dump,
    restore
};

struct Step {
    Op op = Op::card;
    int block = 0;
    int len = 16;
    bool text = false;
    bool force = false;
    std::string data;  // write DATA, purse RECORD, key set KEY
    std::string cardno, basekey;
    int sector = kAllKeysSectors;
    std::string file;
    ImageFormat format = ImageFormat::mfd;
    std::string key_b;
    bool trailers = false;
    bool yes = false;
    // Filled while checking: the bytes a write puts on the card, the image of a restore.
    Block bytes{};
    CardImage image;
};

struct Settings {
    int port = 2;
    std::string device;
    std::string library;
    bool json = false;
    bool show_keys = false;
};

// Where an error is reported and what the run ends with.
struct Failure {
    int exit_code;
    std::string message;
    int code = 0;  // driver result, when there is one
};

std::string port_name(int port) {
    const int n = port + 1;
    return (n < 10 ? "COM" : "\\\\.\\COM") + std::to_string(n);
}

bool is_hex_of(const std::string& text, std::size_t digits) {
    std::vector<std::uint8_t> bytes;
    return text.size() == digits && parse_hex(text, &bytes);
}

bool read_file(const std::string& path, std::string* content, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    *content = all.str();
    return true;
}

std::string trailer_problem(int block) {
    return "block " + std::to_string(block) + " is the trailer of sector " +
           std::to_string(sector_of(block)) +
           " and its access bytes are not valid (each bit next to its inverse): writing it "
           "would lock the sector for good; --force writes it anyway";
}

// Hex or text data as the driver will write it: padded with zero bytes to `size`.
bool data_bytes(const std::string& data, bool as_text, std::size_t size, Block* out,
                std::string* error) {
    std::vector<std::uint8_t> bytes;
    if (as_text) {
        for (char c : data) {
            if (c < 0x20 || c > 0x7E) {
                *error = "text data takes printable ASCII characters only";
                return false;
            }
        }
        bytes.assign(data.begin(), data.end());
    } else if (!parse_hex(data, &bytes)) {
        *error = "'" + data + "' is not hex (two digits a byte)";
        return false;
    }
    if (bytes.empty() || bytes.size() > size) {
        *error = "data takes 1 to " + std::to_string(size) + (as_text ? " characters" : " bytes");
        return false;
    }
    out->fill(0);
    std::copy(bytes.begin(), bytes.end(), out->begin());
    return true;
}

// Checks one step's input; true when it may run.
bool check_step(Step* s, bool show_keys, std::string* error) {
    switch (s->op) {
        case Op::card:
        case Op::purse_read:
            return true;
        case Op::read:
            if (s->block < 0 || s->block >= kBlockCount) {
                *error = "block " + std::to_string(s->block) + " is outside the card (0 to 63)";
                return false;
            }
            if (s->len < 1 || s->len > kBlockSize) {
                *error = "--len takes 1 to 16 bytes";
                return false;
            }
            // Hex output masks a trailer's keys; its characters could not be masked.
            if (s->text && is_trailer(s->block) && !show_keys) {
                *error = "block " + std::to_string(s->block) +
                         " is a trailer and holds keys: read it as hex, or add --show-keys";
                return false;
            }
            return true;
        case Op::write:
            if (s->block < 0 || s->block >= kBlockCount) {
                *error = "block " + std::to_string(s->block) + " is outside the card (0 to 63)";
                return false;
            }
            if (s->block == 0 && !s->force) {
                *error = "block 0 holds the card's serial number and maker data; --force to try";
                return false;
            }
            if (!data_bytes(s->data, s->text, kBlockSize, &s->bytes, error)) {
                return false;
            }
            if (is_trailer(s->block) && !access_bytes_valid(s->bytes) && !s->force) {
                *error = trailer_problem(s->block);
                return false;
            }
            return true;
        case Op::purse_write: {
            Block record{};
            if (!data_bytes(s->data, false, 15, &record, error)) {
                return false;
            }
            s->data = to_hex(record.data(), 15);
            return true;
        }
        case Op::key_set:
            if (!is_hex_of(s->data, 12)) {
                *error = "the key takes 12 hex digits";
                return false;
            }
            return true;
        case Op::key_change:
            if (s->sector != kAllKeysSectors && (s->sector < 0 || s->sector >= kSectorCount)) {
                *error = "--sector takes 0 to 15, or 23 for sectors 2 and 3";
                return false;
            }
            [[fallthrough]];
        case Op::key_load:
            if (!is_hex_of(s->cardno, 16) || !is_hex_of(s->basekey, 16)) {
                *error = "the card number and the base key take 16 hex digits each";
                return false;
            }
            return true;
        case Op::dump:
            if (!format_from_path(s->file, &s->format)) {
                *error = s->file + ": the file name must end in .mfd, .bin, .eml or .json";
                return false;
            }
            if (!s->key_b.empty() && !is_hex_of(s->key_b, 12)) {
                *error = "--key-b takes 12 hex digits";
                return false;
            }
            return true;
        case Op::restore: {
            if (!format_from_path(s->file, &s->format)) {
                *error = s->file + ": the file name must end in .mfd, .bin, .eml or .json";
                return false;
            }
            std::string content, why;
            if (!read_file(s->file, &content, &why)) {
                *error = why;
                return false;
            }
            if (!parse_image(s->format, content, &s->image, &why)) {
                *error = s->file + ": " + why;
                return false;
            }
            if (s->trailers && !s->force) {
                for (int b = 3; b < kBlockCount; b += 4) {
                    if (!access_bytes_valid(s->image.blocks[b])) {
                        *error = s->file + ": " + trailer_problem(b);
                        return false;
                    }
                }
            }
            return true;
        }
    }
    return false;
}

// Entry points each step calls, beyond those of the session itself.
std::vector<const char*> entry_points(const Step& s) {
    switch (s.op) {
        case Op::card:
            return {};
        case Op::read:
            return {s.text ? "rf_rd_cardc" : "rf_rd_card"};
        case Op::write:
            return {s.text ? "rf_wr_cardc" : "rf_wr_card"};
        case Op::purse_read:
            return {"rf_rd_bala_mf1"};
        case Op::purse_write:
            return {"rf_wr_bala_mf1"};
        case Op::key_load:
            return {"rf_load_key_look"};
        case Op::key_set:
            return {"rf_load_key"};
        case Op::key_change:
            return {s.sector == kAllKeysSectors ? "rf_modi_key_look" : "rf_modi_key_look_other"};
        case Op::dump:
            return {"rf_rd_card"};
        case Op::restore:
            return {"rf_wr_card"};
    }
    return {};
}

bool bind(const DriverLibrary& lib, const char* name, DriverApi* api) {
    const std::string n = name;
    if (n == "link_begin")
        return resolve(lib, name, &api->link_begin);
    if (n == "rf_link_com")
        return resolve(lib, name, &api->rf_link_com);
    if (n == "rf_card")
        return resolve(lib, name, &api->rf_card);
    if (n == "rf_rd_cardnum")
        return resolve(lib, name, &api->rf_rd_cardnum);
    if (n == "link_end")
        return resolve(lib, name, &api->link_end);
    if (n == "rf_rd_card")
        return resolve(lib, name, &api->rf_rd_card);
    if (n == "rf_rd_cardc")
        return resolve(lib, name, &api->rf_rd_cardc);
    if (n == "rf_wr_card")
        return resolve(lib, name, &api->rf_wr_card);
    if (n == "rf_wr_cardc")
        return resolve(lib, name, &api->rf_wr_cardc);
    if (n == "rf_rd_bala_mf1")
        return resolve(lib, name, &api->rf_rd_bala_mf1);
    if (n == "rf_wr_bala_mf1")
        return resolve(lib, name, &api->rf_wr_bala_mf1);
    if (n == "rf_load_key_look")
        return resolve(lib, name, &api->rf_load_key_look);
    if (n == "rf_load_key")
        return resolve(lib, name, &api->rf_load_key);
    if (n == "rf_modi_key_look")
        return resolve(lib, name, &api->rf_modi_key_look);
    if (n == "rf_modi_key_look_other")
        return resolve(lib, name, &api->rf_modi_key_look_other);
    return false;
}

// Text from the card shown safely: printable ASCII as it is, anything else as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    return out;
}

// A trailer's hex with its key bytes masked (bytes 0 to 5 and 10 to 15).
std::string mask_trailer_hex(std::string hex) {
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i < 12 || i >= 20) {
            hex[i] = '*';
        }
    }
    return hex;
}

class Session {
  public:
    Session(const DriverApi& api, const Settings& settings)
        : api_(api), settings_(settings), login_key_(SKERRICK_TOOL_INITIAL_KEY) {}

    ordered_json& results() { return results_; }
    const std::string& card_number() const { return card_number_; }

    // Link and card search. Returns false with *failure set.
    bool open(Failure* failure) {
        api_.link_begin();
        const int linked = api_.rf_link_com(settings_.port);
        if (linked != 0) {
            *failure = {kLinkFailed,
                        "cannot link to the reader on " + port_name(settings_.port) +
                            " (port index " + std::to_string(settings_.port) +
                            "): " + describe_result(linked),
                        linked};
            return false;
        }
        if (api_.rf_card() != 0) {
            *failure = {kNoCard, "no card answered on " + port_name(settings_.port)};
            return false;
        }
        char number[64] = {};
        api_.rf_rd_cardnum(number);
        card_number_ = number;
        return true;
    }

    void close() { api_.link_end(); }

    bool run(const Step& s, Failure* failure) {
        switch (s.op) {
            case Op::card:
                say("card number: " + card_number_);
                add({{"command", "card"}, {"card", card_number_}});
                return true;
            case Op::read:
                return read(s, failure);
            case Op::write:
                return write(s, failure);
            case Op::purse_read:
                return purse_read(failure);
            case Op::purse_write:
                return purse_write(s, failure);
            case Op::key_load:
                api_.rf_load_key_look(s.cardno.c_str(), s.basekey.c_str());
                // The derived key is the driver's business; a dump cannot name key A after this.
                login_key_.clear();
                say("login key derived for card number " + s.cardno + " from the base key " +
                    key_text(s.basekey));
                add({{"command", "key load"},
                     {"cardno", s.cardno},
                     {"basekey", key_text(s.basekey)}});
                return true;
            case Op::key_set:
                api_.rf_load_key(0, s.data.c_str());
                login_key_ = s.data;
                say("login key set to " + key_text(s.data));
                add({{"command", "key set"}, {"key", key_text(s.data)}});
                return true;
            case Op::key_change:
                return key_change(s, failure);
            case Op::dump:
                return dump(s, failure);
            case Op::restore:
                return restore(s, failure);
        }
        return false;
    }

  private:
    void say(const std::string& line) {
        if (!settings_.json) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    }
    void add(ordered_json result) { results_.push_back(std::move(result)); }
    std::string key_text(const std::string& key) const {
        return settings_.show_keys ? key : kMaskedKey;
    }
    bool fail(Failure* failure, const std::string& what, int code,
              CodeContext context = CodeContext::link) {
        *failure = {kCardFailed, what + ": " + describe_result(code, context), code};
        return false;
    }

    bool read(const Step& s, Failure* failure) {
        char buffer[256] = {};
        const int r = s.text ? api_.rf_rd_cardc(0, 0, s.block, s.len, buffer)
                             : api_.rf_rd_card(0, 0, s.block, s.len, buffer);
        if (r != 0) {
            return fail(failure, "read block " + std::to_string(s.block), r);
        }
        std::string value = buffer;
        if (s.text) {
            value = printable(value);
            say("block " + std::to_string(s.block) + ": \"" + value + "\"");
        } else {
            if (is_trailer(s.block) && !settings_.show_keys) {
                value = mask_trailer_hex(value);
            }
            say("block " + std::to_string(s.block) + ": " + value);
        }
        add({{"command", "read"}, {"block", s.block}, {s.text ? "text" : "data", value}});
        return true;
    }

    bool write(const Step& s, Failure* failure) {
        const int r = s.text ? api_.rf_wr_cardc(0, 0, s.block, 16, s.data.c_str())
                             : api_.rf_wr_card(0, 0, s.block, 16, to_hex(s.bytes).c_str());
        if (r != 0) {
            return fail(failure, "write block " + std::to_string(s.block), r);
        }
        std::string shown = to_hex(s.bytes);
        if (is_trailer(s.block) && !settings_.show_keys) {
            shown = mask_trailer_hex(shown);
        }
        say("block " + std::to_string(s.block) + " written: " + shown);
        add({{"command", "write"}, {"block", s.block}, {"data", shown}});
        return true;
    }

    bool purse_read(Failure* failure) {
        char buffer[64] = {};
        const int r = api_.rf_rd_bala_mf1(buffer);
        if (r != 0) {
            return fail(failure, "purse read", r, CodeContext::purse_read);
        }
        say(std::string("purse: ") + buffer);
        add({{"command", "purse read"}, {"record", buffer}});
        return true;
    }

    bool purse_write(const Step& s, Failure* failure) {
        const int r = api_.rf_wr_bala_mf1(s.data.c_str());
        if (r != 0) {
            return fail(failure, "purse write", r);
        }
        say("purse written: " + s.data + " (blocks 12 and 13)");
        add({{"command", "purse write"}, {"record", s.data}});
        return true;
    }

    bool key_change(const Step& s, Failure* failure) {
        const int r =
            s.sector == kAllKeysSectors
                ? api_.rf_modi_key_look(s.cardno.c_str(), s.basekey.c_str())
                : api_.rf_modi_key_look_other(s.cardno.c_str(), s.basekey.c_str(), s.sector);
        const std::string sectors =
            s.sector == kAllKeysSectors ? "sectors 2 and 3" : "sector " + std::to_string(s.sector);
        if (r != 0) {
            return fail(failure, "key change of " + sectors, r, CodeContext::key_change);
        }
        say("keys of " + sectors + " changed for card number " + s.cardno +
            " (key B derived from the base key " + key_text(s.basekey) + ")");
        add({{"command", "key change"},
             {"cardno", s.cardno},
             {"sectors", s.sector == kAllKeysSectors ? ordered_json{2, 3} : ordered_json{s.sector}},
             {"basekey", key_text(s.basekey)}});
        return true;
    }

    bool dump(const Step& s, Failure* failure) {
        PendingFile file;
        std::string error;
        if (!file.create(s.file, &error)) {
            *failure = {kFileError, error};
            return false;
        }
        CardImage image;
        std::array<bool, kSectorCount> sector_read{};
        ordered_json unreadable = ordered_json::array();
        {
            Progress bar(stderr_is_terminal(), "dump", kBlockCount);
            for (int b = 0; b < kBlockCount; ++b) {
                char buffer[64] = {};
                const int r = api_.rf_rd_card(0, 0, b, kBlockSize, buffer);
                std::vector<std::uint8_t> bytes;
                if (r == 0 && parse_hex(std::string(buffer, 32), &bytes) && bytes.size() == 16) {
                    std::copy(bytes.begin(), bytes.end(), image.blocks[b].begin());
                    sector_read[sector_of(b)] = true;
                } else {
                    unreadable.push_back(
                        {{"block", b}, {"code", r}, {"message", describe_result(r)}});
                }
                bar.update(b + 1);
            }
        }
        // Key A never reads back: where a sector was read, it is the key that logged in.
        std::vector<std::uint8_t> key_a, key_b;
        parse_hex(login_key_, &key_a);
        parse_hex(s.key_b, &key_b);
        int keys_b_unknown = 0;
        for (int sector = 0; sector < kSectorCount; ++sector) {
            Block& t = image.blocks[sector * 4 + 3];
            if (sector_read[sector] && key_a.size() == 6) {
                std::copy(key_a.begin(), key_a.end(), t.begin());
            }
            const bool b_read = std::any_of(t.begin() + 10, t.end(), [](auto v) { return v; });
            if (!b_read && key_b.size() == 6) {
                std::copy(key_b.begin(), key_b.end(), t.begin() + 10);
            } else if (!b_read) {
                ++keys_b_unknown;
            }
        }
        if (!file.commit(encode_image(s.format, image), &error)) {
            *failure = {kFileError, error};
            return false;
        }
        for (const auto& u : unreadable) {
            say("block " + std::to_string(u["block"].get<int>()) +
                " unreadable, left as zero: " + u["message"].get<std::string>());
        }
        if (keys_b_unknown > 0) {
            say("key B of " + std::to_string(keys_b_unknown) +
                " sectors does not read back: left as zero (--key-b KEY records it)");
        }
        if (key_a.size() != 6) {
            say("key A is the derived key of 'key load': left as zero");
        }
        say("dumped card " + card_number_ + " to " + s.file + " (" +
            std::to_string(kBlockCount - static_cast<int>(unreadable.size())) +
            " of 64 blocks read)");
        add({{"command", "dump"},
             {"file", s.file},
             {"blocks_read", kBlockCount - static_cast<int>(unreadable.size())},
             {"unreadable", unreadable},
             {"keys_b_unknown", keys_b_unknown}});
        if (!unreadable.empty()) {
            *failure = {kDumpIncomplete, std::to_string(unreadable.size()) +
                                             " blocks could not be read; they are zero in " +
                                             s.file};
            return false;
        }
        return true;
    }

    bool confirm(const Step& s, int count) {
        if (s.yes) {
            return true;
        }
        std::fprintf(stderr, "restore: write %d blocks of %s to card %s? [y/N] ", count,
                     s.file.c_str(), card_number_.c_str());
        std::fflush(stderr);
        std::string answer;
        if (!std::getline(std::cin, answer)) {
            std::fprintf(stderr, "\n");
            return false;
        }
        return answer == "y" || answer == "Y" || answer == "yes";
    }

    bool restore(const Step& s, Failure* failure) {
        std::vector<int> blocks;
        for (int b = 1; b < kBlockCount; ++b) {
            if (!is_trailer(b) || s.trailers) {
                blocks.push_back(b);
            }
        }
        if (!confirm(s, static_cast<int>(blocks.size()))) {
            *failure = {kRefused, "restore not confirmed; nothing written"};
            return false;
        }
        int written = 0;
        int code = 0;
        int failed_block = -1;
        {
            Progress bar(stderr_is_terminal(), "restore", static_cast<int>(blocks.size()));
            for (int b : blocks) {
                code = api_.rf_wr_card(0, 0, b, kBlockSize, to_hex(s.image.blocks[b]).c_str());
                if (code != 0) {
                    failed_block = b;
                    break;
                }
                bar.update(++written);
            }
        }
        if (failed_block >= 0) {
            add({{"command", "restore"},
                 {"file", s.file},
                 {"written", written},
                 {"failed_block", failed_block}});
            return fail(failure,
                        "restore stopped at block " + std::to_string(failed_block) + " after " +
                            std::to_string(written) + " blocks",
                        code);
        }
        say("restored " + std::to_string(written) + " blocks of " + s.file + " to card " +
            card_number_ +
            (s.trailers ? " (data blocks and trailers; block 0 kept)"
                        : " (data blocks; trailers and block 0 kept)"));
        add({{"command", "restore"},
             {"file", s.file},
             {"written", written},
             {"trailers", s.trailers}});
        return true;
    }

    const DriverApi& api_;
    const Settings& settings_;
    std::string login_key_;
    std::string card_number_;
    ordered_json results_ = ordered_json::array();
};

int report_failure(const Settings& settings, const Failure& f, const ordered_json& results,
                   const std::string& card) {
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

std::string default_library() {
    const std::string beside = program_folder() + driver_file_name();
    return file_exists(beside) ? beside : driver_file_name();
}

int run(const Settings& settings, std::vector<Step>& steps) {
    const ordered_json none = ordered_json::array();
    for (Step& s : steps) {
        std::string error;
        if (!check_step(&s, settings.show_keys, &error)) {
            return report_failure(settings, {kBadInput, error}, none, "");
        }
    }
    std::string error;
    if (!prepare_port(settings.port, settings.device, &error)) {
        return report_failure(settings, {kBadInput, error}, none, "");
    }
    const std::string path = settings.library.empty() ? default_library() : settings.library;
    DriverLibrary library;
    if (!library.open(path, &error)) {
        return report_failure(settings,
                              {kNoLibrary, "cannot load the driver library " + path + ": " + error},
                              none, "");
    }
    DriverApi api;
    std::vector<const char*> names = {"link_begin", "rf_link_com", "rf_card", "rf_rd_cardnum",
                                      "link_end"};
    for (const Step& s : steps) {
        for (const char* n : entry_points(s)) {
            names.push_back(n);
        }
    }
    for (const char* n : names) {
        if (!bind(library, n, &api)) {
            return report_failure(
                settings,
                {kNoEntryPoint, "the driver library " + path + " has no entry point " + n}, none,
                "");
        }
    }

    Session session(api, settings);
    Failure failure{kOk, ""};
    bool ok = session.open(&failure);
    for (std::size_t i = 0; ok && i < steps.size(); ++i) {
        ok = session.run(steps[i], &failure);
    }
    session.close();
    if (!ok) {
        return report_failure(settings, failure, session.results(), session.card_number());
    }
    if (settings.json) {
        ordered_json out{
            {"ok", true}, {"card", session.card_number()}, {"results", session.results()}};
        std::printf("%s\n", out.dump().c_str());
    }
    return kOk;
}

// Subcommands in the order given, each filled into a Step.
struct Command {
    CLI::App* app;
    Step* step;
};

int cli_main(int argc, char** argv) {
    CLI::App app{
        "skerrick: read, write, dump and restore a card through the reader driver.\n"
        "One run links to the reader, finds the card, runs the subcommands in the "
        "order given and ends the link.",
        "skerrick"};
    app.footer(std::string(kExitCodes) +
               "\nExamples: skerrick card; skerrick key set FFFFFFFFFFFF read 4; "
               "skerrick dump card.json");
    app.require_subcommand(1, 0);
    app.fallthrough();

    Settings settings;
    app.add_option("--port", settings.port, "zero-based serial port index (2 is COM3)")
        ->check(CLI::Range(0, 255))
        ->capture_default_str();
#if !defined(_WIN32)
    app.add_option("--device", settings.device,
                   "serial device for the port (sets SKERRICK_COM<port+1>, e.g. a pty)");
#endif
    app.add_option("--library", settings.library,
                   "driver library to load (default: " + driver_file_name() +
                       " beside this program, else by name)");
    app.add_flag("--json", settings.json, "print one JSON object on stdout instead of text");
    app.add_flag("--show-keys", settings.show_keys, "print keys in the clear");

    std::vector<Step> storage(16);
    std::vector<Command> commands;
    auto add = [&](CLI::App* parent, const char* name, const char* help, Op op) {
        CLI::App* sub = parent->add_subcommand(name, help);
        Step* step = &storage[commands.size()];
        step->op = op;
        commands.push_back({sub, step});
        return std::make_pair(sub, step);
    };

    add(&app, "card", "print the card's serial number", Op::card);
    {
        auto [sub, s] = add(&app, "read", "read a block (hex, or text with --text)", Op::read);
        sub->add_option("BLOCK", s->block, "block number, 0 to 63")->required();
        sub->add_option("--len", s->len, "bytes to read, 1 to 16")->capture_default_str();
        sub->add_flag("--text", s->text, "decode the block as characters");
    }
    {
        auto [sub, s] = add(&app, "write", "write a block (padded with zero bytes)", Op::write);
        sub->add_option("BLOCK", s->block, "block number, 1 to 63")->required();
        sub->add_option("DATA", s->data, "up to 32 hex digits, or 16 characters with --text")
            ->required();
        sub->add_flag("--text", s->text, "DATA is text, written as its character codes");
        sub->add_flag("--force", s->force, "write a trailer with invalid access bytes, or block 0");
    }
    CLI::App* purse = app.add_subcommand("purse", "the purse record in blocks 12 and 13");
    purse->require_subcommand(1, 1);
    add(purse, "read", "read the purse record", Op::purse_read);
    {
        auto [sub, s] =
            add(purse, "write", "write the purse record to both blocks", Op::purse_write);
        sub->add_option("RECORD", s->data, "up to 30 hex digits (15 bytes)")->required();
    }
    CLI::App* key = app.add_subcommand("key", "sector keys for this run's logins, key change");
    key->require_subcommand(1, 0);
    key->fallthrough();
    {
        auto [sub, s] =
            add(key, "load", "log in with the key derived from the card number", Op::key_load);
        sub->add_option("CARDNO", s->cardno, "16 hex digits")->required();
        sub->add_option("BASEKEY", s->basekey, "16 hex digits")->required();
    }
    {
        auto [sub, s] = add(key, "set", "log in with this key", Op::key_set);
        sub->add_option("KEY", s->data, "12 hex digits")->required();
    }
    {
        auto [sub, s] =
            add(key, "change", "rewrite trailers: key B derived, key A initial", Op::key_change);
        sub->add_option("CARDNO", s->cardno, "16 hex digits")->required();
        sub->add_option("BASEKEY", s->basekey, "16 hex digits")->required();
        sub->add_option("--sector", s->sector, "0 to 15, or 23 for sectors 2 and 3")
            ->capture_default_str();
    }
    {
        auto [sub, s] = add(&app, "dump", "read all 64 blocks into an image file", Op::dump);
        sub->add_option("FILE", s->file, "image: .mfd/.bin, .eml or .json")->required();
        sub->add_option("--key-b", s->key_b,
                        "key B to record where the card does not read it back (12 hex digits)");
    }
    {
        auto [sub, s] = add(&app, "restore", "write an image's data blocks back", Op::restore);
        sub->add_option("FILE", s->file, "image: .mfd/.bin, .eml or .json")->required();
        sub->add_flag("--trailers", s->trailers, "also write the sector trailers");
        sub->add_flag("--yes", s->yes, "do not ask before writing");
        sub->add_flag("--force", s->force, "write trailers with invalid access bytes");
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        if (settings.json) {
            const ordered_json out{{"ok", false},
                                   {"error", {{"exit_code", kBadInput}, {"message", e.what()}}}};
            std::printf("%s\n", out.dump().c_str());
        }
        return kBadInput;
    }

    // The steps in the order their subcommands appeared on the command line.
    std::vector<Step> steps;
    std::vector<CLI::App*> order;
    for (CLI::App* sub : app.get_subcommands()) {
        if (sub->get_name() == "purse" || sub->get_name() == "key") {
            for (CLI::App* inner : sub->get_subcommands()) {
                order.push_back(inner);
            }
        } else {
            order.push_back(sub);
        }
    }
    for (CLI::App* sub : order) {
        for (const Command& c : commands) {
            if (c.app == sub) {
                steps.push_back(*c.step);
            }
        }
    }
    return run(settings, steps);
}

}  // namespace
}  // namespace skerrick_tool

int main(int argc, char** argv) {
    try {
        return skerrick_tool::cli_main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skerrick: %s\n", e.what());
        return skerrick_tool::kBadInput;
    }
}
