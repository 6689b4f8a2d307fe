// rfsim: a reader with its card application and simulated cards, served on a new
// pseudo-terminal or an existing serial device.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "control.h"
#include "image.h"
#include "pn532.h"
#include "rf_build_config.h"
#include "serve_loop.h"
#include "vpcd.h"

namespace {

constexpr const char* kDefaultUid = "5A3C9E17";

// What the help shows before the options, and after them the client mode and the control
// commands.
const char* const kUsage =
    "Usage: rfsim [OPTIONS]\n"
    "       rfsim --ctl SOCKET COMMAND...\n"
    "\n"
    "Serves a card reader with the card application \"Accounter App\" and a card (1K unless\n"
    "--type says otherwise) on a new pseudo-terminal (raw, 115200 8N1) or on an existing\n"
    "serial device, until SIGINT or SIGTERM. The first line on stdout is the device path;\n"
    "nothing else goes to stdout unless --stdin-control is given.\n";
const char* const kClientHelp =
    "  --ctl SOCKET COMMAND...  send one control command to a running rfsim and print its reply;\n"
    "                           exit status 0 when the reply starts with \"ok\".\n"
    "\n"
    "control commands: ";

// The usage and the description above the options, as the help of this program always began.
class HelpLayout : public CLI::Formatter {
  public:
    // kUsage already holds the description, so the formatter's own description part stays empty.
    std::string make_description(const CLI::App*) const override { return {}; }
    std::string make_usage(const CLI::App*, std::string) const override { return kUsage; }
};

struct Options {
    std::vector<std::string> links;
    std::string device, control, vpcd, key = SKERRICK_INITIAL_KEY, type = "1k", magic;
    std::vector<std::string> cards, uids, saves, faults;
    long timeout_s = 0;
    bool no_card = false, stdin_control = false, trace = false, show_keys = false;
    long frame_gap_ms = 1000;
    bool pn532 = false;
    long pace_baud = 0;
};

// Globals, because a signal handler gets nothing but the signal number. on_stop writes to the
// pipe's second end and the serve loop is given the first, so the pipe must exist before on_stop
// is installed.
int g_stop_pipe[2] = {-1, -1};
pid_t g_child = -1;

void on_stop(int) {
    // The handler can run in the middle of any code, so a failing write must not change the errno
    // that code is about to read. The write turns the signal into a readable descriptor.
    const int saved = errno;
    const char b = 1;
    (void)!write(g_stop_pipe[1], &b, 1);
    errno = saved;
}

void relay(int sig) {
    // Without this test, kill(-1, sig) would signal every process the user is allowed to signal.
    if (g_child > 0) {
        kill(g_child, sig);
    }
}

void install(void (*handler)(int)) {
    // The flags stay zero, so without SA_RESTART a signal makes a blocking waitpid return with
    // EINTR, and callers have to expect that. SIGALRM is in the list because alarm() carries
    // --timeout, which then stops the program the same way as SIGTERM.
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) {
        sigaction(sig, &sa, nullptr);
    }
}

int fail(const std::string& message) {
    std::fprintf(stderr, "rfsim: %s\n", message.c_str());
    return 2;
}

bool in_range(const std::string& text, long low, long high, long& out) {
    char* end = nullptr;
    // The whole text must be used up: "12x" stops at the x and is refused. An empty text would
    // pass that test, hence the separate one. A number too large for long comes back as LONG_MAX,
    // which is above the limits used here. `out` is overwritten even when the result is false.
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && out >= low && out <= high;
}

// A whole number from low to high (decimal, as strtol reads it) into `out`; anything else is
// refused with `refusal`.
CLI::Option* add_number(CLI::App& app, const std::string& name, const std::string& value, long& out,
                        long low, long high, const std::string& refusal, const std::string& help) {
    return app
        .add_option_function<std::string>(
            name,
            [&out, low, high, refusal](const std::string& text) {
                // The value is taken as text so that in_range decides and the user sees `refusal`.
                // `out` is held by reference and must live until the command line has been parsed;
                // `refusal` is copied.
                if (!in_range(text, low, high, out)) {
                    throw CLI::ValidationError(refusal);
                }
            },
            help)
        ->option_text(value)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// Parses the command line into `o`. Returns -1 to go on serving, or the exit status: 0 after
// --help, 2 for a malformed command line (with its message on stderr).
int parse(int argc, char** argv, Options& o) {
    CLI::App app("", "rfsim");
    app.formatter(std::make_shared<HelpLayout>());
    app.get_formatter()->column_width(22);  // two spaces after the longest name, for help2man
    app.footer(std::string(kClientHelp) + rfsim::kControlHelp);
    const auto text = [&app](const std::string& name, std::string& out, const std::string& value,
                             const std::string& help) {
        app.add_option(name, out, help)
            ->option_text(value)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    };
    const auto list = [&app](const std::string& name, std::vector<std::string>& out,
                             const std::string& value, const std::string& help) {
        app.add_option(name, out, help)
            ->option_text(value)
            ->type_size(1)
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    list("--link", o.links, "PATH",
         "also make PATH a symlink to the pseudo-terminal (for a Wine COM port;\n"
         "repeatable)");
    text("--device", o.device, "PATH", "serve this serial device instead of a new pseudo-terminal");
    app.add_flag("--pn532", o.pn532,
                 "be a PN532 in high-speed-UART mode on the line instead of the reader\n"
                 "(libnfc's pn532_uart driver reads the cards through it)");
    add_number(app, "--pace", "BAUD", o.pace_baud, 300, 10000000,
               "--pace wants a baud rate from 300 to 10000000",
               "with --pn532: send no faster than a line of BAUD (8N1) would");
    text("--vpcd", o.vpcd, "[HOST:]PORT",
         "be a virtual card of pcscd's vpcd reader driver instead (PC/SC\n"
         "storage-card commands; default host 127.0.0.1, vpcd's port 35963);\n"
         "the first line on stdout is then \"vpcd HOST:PORT\"");
    list("--card", o.cards, "FILE",
         "add a card from an image: .mfd/.bin (or any other extension) the raw bytes\n"
         "(320, 1024, 2048 or 4096: a Mini, 1K, 2K or 4K card), .eml, .json, .pm3.json\n"
         "or .mct as the skerrick command writes them; the card's size is the image's,\n"
         "its UID 7 bytes when block 0 holds a 7-byte UID's SAK and ATQA after them,\n"
         "else 4 (repeatable)");
    list("--uid", o.uids, "HEX",
         "add a default card with this UID of 8 or 14 hex digits (repeatable; default\n"
         "card UID 5A3C9E17)");
    text("--type", o.type, "SIZE", "the default cards' size: mini, 1k (default), 2k or 4k");
    text("--magic", o.magic, "KIND",
         "make every card a magic card of this kind: gen1a (raw frames through the\n"
         "PN532 unlock it for reads and writes of any block without authentication)\n"
         "or gen2 (block 0 takes an authenticated write)");
    text("--key", o.key, "HEX12",
         "key A and key B of the default cards (default: the build's initial key)");
    app.add_flag("--no-card", o.no_card,
                 "start with the field empty (cards are numbered from 1 in the order given)");
    list("--save", o.saves, "FILE", "at exit save card N to the N-th --save FILE (repeatable)");
    text("--control", o.control, "SOCKET", "take control commands on this Unix socket");
    app.add_flag("--stdin-control", o.stdin_control,
                 "take control commands on stdin, replies on stdout");
    add_number(app, "--frame-gap", "MS", o.frame_gap_ms, 1, 600000,
               "--frame-gap wants milliseconds from 1 to 600000",
               "a partial request frame quiet this long is answered 6700 (default 1000)");
    list("--fault", o.faults, "FAULT",
         "arm a fault at start, as the control command \"fault FAULT\" with commas\n"
         "for spaces (for example pieces,3,300); repeatable");
    add_number(app, "--timeout", "SECONDS", o.timeout_s, 1, 86400,
               "--timeout wants seconds from 1 to 86400",
               "stop after this long, as on SIGTERM (a safety net for scripts)");
    app.add_flag("--trace", o.trace, "print every frame, both directions, in hex on stderr");
    app.add_flag("--show-keys", o.show_keys, "do not mask key bytes in the trace");
    app.set_help_flag("--help", "this text");  // set last, so it comes last in the help
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ValidationError& e) {
        return fail(e.what());  // the refusals of add_number, whole
    } catch (const CLI::ParseError& e) {
        return fail(std::string(e.what()) + " (see --help)");
    }
    for (std::string& fault : o.faults) {
        std::replace(fault.begin(), fault.end(), ',', ' ');
        fault = "fault " + fault;
    }
    if (o.pace_baud > 0 && !o.pn532) {
        return fail("--pace paces the PN532 line: it needs --pn532");
    }
    if (!o.vpcd.empty() && o.pn532) {
        return fail("--vpcd and --pn532 are two different readers: choose one");
    }
    if (!o.vpcd.empty() && (!o.device.empty() || !o.links.empty())) {
        return fail("--vpcd serves no serial line: it takes neither --device nor --link");
    }
    return -1;
}

bool build_cards(const Options& o, std::vector<rfsim::Card>& cards, std::string& error) {
    for (const auto& file : o.cards) {
        rfsim::Image image{};
        if (!rfsim::load_image(file, image, error)) {
            return false;
        }
        cards.push_back(rfsim::card_from_image(image));
    }
    std::vector<std::uint8_t> key;
    if (!rfsim::parse_hex(o.key, 6, key)) {
        error = "--key wants 12 hex digits, got '" + o.key + "'";
        return false;
    }
    rfsim::Key k;
    std::copy(key.begin(), key.end(), k.begin());
    std::vector<std::string> uids = o.uids;
    if (uids.empty() && o.cards.empty()) {
        uids.push_back(kDefaultUid);
    }
    skerrick_tool::CardLayout layout{};
    if (!skerrick_tool::layout_for_name(o.type, &layout)) {
        error = "--type wants mini, 1k, 2k or 4k, got '" + o.type + "'";
        return false;
    }
    for (const auto& text : uids) {
        rfsim::Uid uid;
        if (!rfsim::parse_hex(text, 4, uid) && !rfsim::parse_hex(text, 7, uid)) {
            error = "--uid wants 8 or 14 hex digits, got '" + text + "'";
            return false;
        }
        cards.push_back(rfsim::make_default_card(uid, k, layout));
    }
    if (!o.magic.empty() && o.magic != "gen1a" && o.magic != "gen2") {
        error = "--magic wants gen1a or gen2, got '" + o.magic + "'";
        return false;
    }
    const rfsim::Magic magic = o.magic.empty()      ? rfsim::Magic::none
                               : o.magic == "gen1a" ? rfsim::Magic::gen1a
                                                    : rfsim::Magic::gen2;
    for (rfsim::Card& card : cards) {
        card.magic = magic;
    }
    if (o.saves.size() > cards.size()) {
        error = "more --save files than cards";
        return false;
    }
    return true;
}

// Points `link` at `target`; refuses to replace anything but a symlink.
bool make_link(const std::string& link, const std::string& target, std::string& error) {
    struct stat st {};
    // lstat looks at the link itself, so a symlink whose target is gone still counts as a symlink
    // and can be replaced. A path that does not exist passes as well.
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = link + " exists and is not a symlink; not replacing it";
        return false;
    }
    // The link is made under a temporary name and renamed into place, so anyone opening `link`
    // meets the old target or the new one, never a gap. symlink() fails on an existing name, so a
    // leftover temporary is deleted first.
    const std::string temp = link + ".rfsim-tmp";
    ::unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
        // The message is built before the unlink, which could change errno.
        error = link + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void remove_link_if_ours(const std::string& link, const std::string& target) {
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. A link
    // that has since been pointed elsewhere is left alone, as is a path that is not a symlink.
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target) {
        ::unlink(link.c_str());
    }
}

// A process-group leader cannot start a new session; it stays behind as a relay for signals and
// the exit status while a child serves.
int relay_to_child_if_group_leader() {
    // A result of -1 means this process should go on and serve, either because it leads no group
    // or because it is the child. Anything else is the exit status the caller has to return.
    if (getpgrp() != getpid()) {
        return -1;
    }
    // Read before the fork, so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        return fail(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        // The death signal covers only a parent that dies after this call. If it died earlier the
        // child already has another parent, which the next test detects. _exit leaves without
        // running the exit handlers or flushing the stdio buffers copied from the parent.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        return -1;
    }
    // Set before the handler is installed, so relay() has a process to signal from its first call.
    g_child = child;
    install(relay);
    int status = 0;
    // A relayed signal interrupts waitpid, so the wait goes on until the child has really ended.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention for a child ended by a signal: SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int client(int argc, char** argv) {
    // Needs the program name, --ctl, the socket and at least one command word, which makes four.
    if (argc < 4) {
        return fail("usage: rfsim --ctl SOCKET COMMAND...");
    }
    std::string command;
    // Joins the words with single spaces, so the arguments fault pieces 3 300 reach the server as
    // one command.
    for (int i = 3; i < argc; ++i) {
        command += (i > 3 ? " " : "") + std::string(argv[i]);
    }
    std::string reply, error;
    if (!rfsim::send_control(argv[2], command, reply, error)) {
        return fail(error);
    }
    std::printf("%s\n", reply.c_str());
    // Only the start of the reply counts. Status 1 means the reply did not begin with "ok"; 2,
    // from fail(), means the command could not be carried out at all.
    return reply.rfind("ok", 0) == 0 ? 0 : 1;
}

std::uint64_t now_us() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

std::function<void(const std::string&)> tracer(const Options& o) {
    if (!o.trace) {
        return {};
    }
    return [](const std::string& line) {
        const std::uint64_t t = now_us() / 1000;
        std::fprintf(stderr, "rfsim %6llu.%03llu %s\n", static_cast<unsigned long long>(t / 1000),
                     static_cast<unsigned long long>(t % 1000), line.c_str());
    };
}

void print_reply(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Output to a pipe is buffered in blocks, so without the flush a script waiting for the reply
    // would hang.
    std::fflush(stdout);
}

// Saves the --save images; 0, or 1 when one failed.
int save_cards(const Options& o, const rfsim::Session& session) {
    int rc = 0;
    std::string error;
    // One failed file does not stop the rest; the failure only shows in the result.
    for (std::size_t i = 0; i < o.saves.size(); ++i) {
        if (!rfsim::save_image(o.saves[i], session.reader().card(static_cast<int>(i)).image,
                               error)) {
            std::fprintf(stderr, "rfsim: %s\n", error.c_str());
            rc = 1;
        }
    }
    return rc;
}

// What both servers share: the control channels, the stop pipe, the clock and the trace.
rfsim::ServeIo serve_io(const Options& o, const rfsim::UniqueFd& control) {
    rfsim::ServeIo io;
    io.control_fd = control.get();
    io.stdin_fd = o.stdin_control ? STDIN_FILENO : -1;
    io.stop_fd = g_stop_pipe[0];
    io.now_us = now_us;
    io.trace = tracer(o);
    io.reply = print_reply;
    return io;
}

// --vpcd: the cards as a virtual card of pcscd's vpcd reader driver.
int serve_virtual_card(const Options& o, rfsim::Session& session) {
    std::string error;
    rfsim::VpcdEndpoint endpoint;
    if (!rfsim::parse_vpcd_endpoint(o.vpcd, endpoint, error)) {
        return fail(error);
    }
    if (pipe(g_stop_pipe) != 0) {
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    install(on_stop);
    rfsim::UniqueFd control;
    rfsim::ControlPath control_made;
    if (!o.control.empty()) {
        control = rfsim::listen_control(o.control, error, &control_made);
        if (!control) {
            return fail(error);
        }
    }
    // Printed once the control socket is listening, so a script that has read this line can use
    // the socket.
    std::printf("vpcd %s:%u\n", endpoint.host.c_str(), static_cast<unsigned>(endpoint.port));
    std::fflush(stdout);
    if (o.timeout_s > 0) {
        alarm(static_cast<unsigned>(o.timeout_s));
    }
    rfsim::ServeIo io = serve_io(o, control);
    int rc = rfsim::serve_vpcd(session, endpoint, io);
    // A failed save turns 0 into 1 but never lowers a higher status from serving.
    rc = std::max(rc, save_cards(o, session));
    if (!o.control.empty()) {
        rfsim::remove_control(o.control, control_made);
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    // Recognised only as the first argument, and the rest then bypasses parse().
    if (argc >= 2 && std::string(argv[1]) == "--ctl") {
        return client(argc, argv);
    }
    Options o;
    const int parsed = parse(argc, argv, o);
    if (parsed >= 0) {
        return parsed;
    }
    std::string error;
    std::vector<rfsim::Card> cards;
    if (!build_cards(o, cards, error)) {
        return fail(error);
    }
    rfsim::SessionOptions so;
    so.frame_gap_ms = static_cast<std::uint64_t>(o.frame_gap_ms);
    so.show_keys = o.show_keys;
    rfsim::Session session(rfsim::Reader(std::move(cards), o.no_card), so);
    if (o.pn532) {
        session.set_line_protocol(
            std::make_unique<rfsim::pn532::Line>(so.frame_gap_ms, o.pace_baud));
    }
    // The faults run after the line protocol is set and before any device, link or socket is made,
    // so a refused one leaves nothing to clean up.
    for (const auto& f : o.faults) {
        const rfsim::ControlReply r = rfsim::run_control(session, f);
        if (r.line.rfind("ok", 0) != 0) {
            return fail("--fault: " + r.line);
        }
    }
    // Writing to a pipe or socket whose other end has closed then fails with EPIPE instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    if (!o.vpcd.empty()) {
        return serve_virtual_card(o, session);
    }

    // Only the pseudo-terminal is taken as controlling terminal, so a serial device needs no
    // child. The fork comes before the pipe, links and socket, which therefore belong to the
    // serving process alone.
    if (o.device.empty()) {
        const int relayed = relay_to_child_if_group_leader();
        if (relayed >= 0) {
            return relayed;
        }
    }
    // Ready before the line opens: closing our own pty master at exit hangs up the terminal,
    // which signals us.
    if (pipe(g_stop_pipe) != 0) {
        return fail(std::string("pipe: ") + std::strerror(errno));
    }
    install(on_stop);

    rfsim::Pty pty;
    rfsim::UniqueFd device;
    std::string path = o.device;
    if (o.device.empty()) {
        if (!rfsim::open_raw_pty(pty, error) || !rfsim::take_controlling_terminal(pty, error)) {
            return fail(error);
        }
        path = pty.slave_path;
    } else {
        device = rfsim::open_serial_device(o.device, error);
        if (!device) {
            return fail(error);
        }
    }
    for (std::size_t i = 0; i < o.links.size(); ++i) {
        if (!make_link(o.links[i], path, error)) {
            // Undoes the links made so far: if the third fails, the first two are removed.
            for (std::size_t j = 0; j < i; ++j) {
                remove_link_if_ours(o.links[j], path);
            }
            return fail(error);
        }
    }
    rfsim::UniqueFd control;
    rfsim::ControlPath control_made;
    if (!o.control.empty()) {
        control = rfsim::listen_control(o.control, error, &control_made);
        if (!control) {
            return fail(error);
        }
    }
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    // Armed after install(on_stop), since an uncaught SIGALRM would end the process without saving
    // cards or removing links.
    if (o.timeout_s > 0) {
        alarm(static_cast<unsigned>(o.timeout_s));
    }

    rfsim::ServeIo io = serve_io(o, control);
    io.line_fd = o.device.empty() ? pty.master.get() : device.get();
    if (!o.device.empty()) {
        // Only a serial device can be opened again by its path. The error text is dropped and the
        // descriptor returned is the whole result. `o` is captured by reference and outlives the
        // serving.
        io.reopen_line = [&o] {
            std::string ignored;
            return rfsim::open_serial_device(o.device, ignored);
        };
    }
    int rc = rfsim::serve(session, io);
    // Saving waits until serving has ended, so the files hold the cards' final contents.
    rc = std::max(rc, save_cards(o, session));
    for (const std::string& link : o.links) {
        remove_link_if_ours(link, path);
    }
    if (!o.control.empty()) {
        rfsim::remove_control(o.control, control_made);
    }
    return rc;
}
