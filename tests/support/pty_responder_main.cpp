// pty_responder: serves the select, card-request and close frames on a new pseudo-terminal.
//
// Prints the slave path on its first line of output once the line is ready, then serves until
// SIGTERM or SIGINT (or the --timeout). The serving process runs in a session of its own with
// the pty as its controlling terminal, which Wine needs; it is a child of the started program,
// which forwards the stop signals to it, or goes away at once with --daemon.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "card_image.h"
#include "pty_responder.h"

namespace {

// Filled by parse before the fork, so the serving child works on its own copy. A 0 in timeout_s or
// vanish_after turns that limit off.
struct Options {
    std::array<std::uint8_t, 4> serial = {0x1A, 0x2B, 0x3C, 0x4D};
    bool card_present = true;
    unsigned delay_ms = 0;
    std::vector<std::string> links;
    std::string pidfile;
    unsigned timeout_s = 0;
    unsigned vanish_after = 0;
    bool daemon = false;
    rftest::LineStart line = rftest::LineStart::fast_8n1;
};

const char kUsage[] =
    "usage: pty_responder [options]\n"
    "Serves a minimal reader on a new pseudo-terminal and prints its slave path.\n"
    "  --serial HEX8    card serial number, 8 hex digits (default 1A2B3C4D)\n"
    "  --no-card        answer card requests with 6A82 (no card in the field)\n"
    "  --delay MS       wait MS milliseconds before each answer\n"
    "  --slow-line      start the line at 9600 baud 8N2 instead of 115200 8N1 (still raw)\n"
    "  --link PATH      create symlink PATH to the slave (repeatable; removed at exit)\n"
    "  --pidfile PATH   write the serving process id to PATH\n"
    "  --timeout SEC    stop after SEC seconds (0: never, the default)\n"
    "  --vanish-after N exit without answering the Nth frame, closing the line (device gone)\n"
    "  --daemon         return once the line is ready, leaving the server running\n"
    "  --help           show this text\n";

// Set by the signal handler in the serving process and polled by serve through hooks.stop.
std::atomic<bool> g_stop{false};
// Stays 0 in the child, and in the parent until fork has returned.
pid_t g_child = 0;

// Only sets the flag, so that links and the pidfile are removed in normal code after serve
// returns.
void on_stop_signal(int) {
    g_stop = true;
}
void forward_signal(int sig) {
    // The guard matters because kill with pid 0 would signal the whole process group.
    if (g_child > 0) {
        ::kill(g_child, sig);
    }
}

bool parse_hex8(const char* text, std::array<std::uint8_t, 4>* out) {
    std::vector<std::uint8_t> bytes;
    // parse_hex accepts other lengths, so the size check is what demands 8 digits. *out keeps its
    // old value on failure.
    if (!skerrick_tool::parse_hex(text, &bytes) || bytes.size() != out->size()) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out->begin());
    return true;
}

bool parse_unsigned(const char* text, unsigned* out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    // Refuses empty text and trailing characters such as "12x". On overflow strtoul returns
    // ULONG_MAX, which the upper limit catches, and the limit also makes the cast to unsigned fit.
    if (*text == 0 || *end != 0 || v > 86400000ul) {
        return false;
    }
    *out = static_cast<unsigned>(v);
    return true;
}

// Returns 0 to run, 1 for --help, 2 on a usage error.
int parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--help") {
            return 1;
        } else if (a == "--no-card") {
            o->card_present = false;
        } else if (a == "--slow-line") {
            o->line = rftest::LineStart::slow_8n2;
        } else if (a == "--daemon") {
            // The options below that take a value test it inside the condition, so a missing or
            // malformed value falls through to the error branch. The extra ++i steps over a value
            // that was used.
            o->daemon = true;
        } else if (a == "--serial" && has_value && parse_hex8(argv[i + 1], &o->serial)) {
            ++i;
        } else if (a == "--delay" && has_value && parse_unsigned(argv[i + 1], &o->delay_ms)) {
            ++i;
        } else if (a == "--timeout" && has_value && parse_unsigned(argv[i + 1], &o->timeout_s)) {
            ++i;
        } else if (a == "--vanish-after" && has_value &&
                   parse_unsigned(argv[i + 1], &o->vanish_after)) {
            ++i;
        } else if (a == "--link" && has_value) {
            o->links.push_back(argv[++i]);
        } else if (a == "--pidfile" && has_value) {
            o->pidfile = argv[++i];
        } else {
            std::fprintf(stderr, "pty_responder: bad or incomplete option '%s'\n", a.c_str());
            return 2;
        }
    }
    return 0;
}

// Removes a link only while it still points to this slave, so one that has since been redirected
// elsewhere survives. readlink adds no terminating zero, hence the string built from n.
void remove_links(const Options& o, const std::string& target) {
    for (const auto& link : o.links) {
        char buf[4096];
        ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target) {
            ::unlink(link.c_str());
        }
    }
}

// The serving process. Reports the slave path (or nothing, on failure) through ready_fd.
int serve_child(const Options& o, int ready_fd) {
    // Ends the server when its parent dies. A daemon's parent exits on purpose, so there the
    // signal must not be requested.
    if (!o.daemon) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
    rftest::Pty pty;
    std::string error;
    // A freshly forked child leads no process group, so setsid can succeed; TIOCSCTTY below needs
    // the new session.
    if (::setsid() < 0) {
        std::fprintf(stderr, "pty_responder: setsid: %s\n", std::strerror(errno));
        return 1;
    }
    if (!rftest::open_raw_pty(&pty, &error, o.line)) {
        std::fprintf(stderr, "pty_responder: %s\n", error.c_str());
        return 1;
    }
    if (::ioctl(pty.slave.get(), TIOCSCTTY, 0) != 0) {
        std::fprintf(stderr, "pty_responder: TIOCSCTTY: %s\n", std::strerror(errno));
        return 1;
    }
    // An old name is removed first because symlink refuses an existing path. If one link fails,
    // those already made are taken away again.
    for (const auto& link : o.links) {
        ::unlink(link.c_str());
        if (::symlink(pty.slave_path.c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "pty_responder: symlink %s: %s\n", link.c_str(),
                         std::strerror(errno));
            remove_links(o, pty.slave_path);
            return 1;
        }
    }
    // Written before the path is reported, so whoever has read the path can rely on the pidfile.
    // The id is the child's, not that of the started program.
    if (!o.pidfile.empty()) {
        FILE* f = std::fopen(o.pidfile.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "pty_responder: %s: %s\n", o.pidfile.c_str(),
                         std::strerror(errno));
            remove_links(o, pty.slave_path);
            return 1;
        }
        std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
        std::fclose(f);
    }
    // These handlers must be in place before the unblock below. A pending stop signal would
    // otherwise reach the inherited forward_signal, which does nothing here, and be lost.
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    ::sigaction(SIGALRM, &sa, nullptr);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    // Set in the child because a fork does not pass on alarms, and after the SIGALRM handler,
    // since the default action would end the process without cleanup.
    if (o.timeout_s > 0) {
        ::alarm(o.timeout_s);
    }
    // Lets go of the caller's streams, so that a caller reading this program's output to its end
    // is not held up by the daemon.
    if (o.daemon) {
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::close(null_fd);
    }
    // The newline tells main that the path is complete. It is sent last, when links, pidfile and
    // handlers are ready.
    const std::string line = pty.slave_path + "\n";
    if (::write(ready_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        remove_links(o, pty.slave_path);
        return 1;
    }
    ::close(ready_fd);

    // serve takes pointers to atomics; nothing changes these two while it runs.
    std::atomic<bool> card_present{o.card_present};
    std::atomic<unsigned> delay{o.delay_ms};
    rftest::ServeHooks hooks;
    hooks.stop = &g_stop;
    hooks.card_present = &card_present;
    hooks.delay_ms = &delay;
    hooks.serial = o.serial;
    hooks.vanish_after = o.vanish_after;
    rftest::serve(pty.master.get(), hooks);

    // Reached after a stop signal, the timeout, a line failure or --vanish-after alike. The pty
    // itself closes when this function returns.
    remove_links(o, pty.slave_path);
    if (!o.pidfile.empty()) {
        ::unlink(o.pidfile.c_str());
    }
    return 0;
}

}  // namespace

// Exits with 0 for --help, 2 for a usage error and 1 when setup fails. Otherwise it passes on the
// child's exit status, or returns 0 at once for a daemon.
int main(int argc, char** argv) {
    Options o;
    switch (parse(argc, argv, &o)) {
        case 1:
            std::fputs(kUsage, stdout);
            return 0;
        case 2:
            std::fputs(kUsage, stderr);
            return 2;
        default:
            break;
    }
    int ready[2];
    if (::pipe(ready) != 0) {
        std::perror("pty_responder: pipe");
        return 1;
    }
    // Stop signals wait until each process has its handler, so none is lost around the fork.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    // Without SA_RESTART a signal interrupts read and waitpid, which is why both are retried on
    // EINTR below.
    struct sigaction sa {};
    sa.sa_handler = forward_signal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child < 0) {
        std::perror("pty_responder: fork");
        return 1;
    }
    if (child == 0) {
        ::close(ready[0]);
        ::_exit(serve_child(o, ready[1]));
    }
    // Stored before the signals are unblocked, so one that arrived during the fork is forwarded.
    // The parent then closes its write end of the pipe, without which a failed child would never
    // show as end of file.
    g_child = child;
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    ::close(ready[1]);
    std::string path;
    char c;
    while (true) {
        ssize_t n = ::read(ready[0], &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            break;
        }
        path.push_back(c);
    }
    ::close(ready[0]);
    // The pipe closed without a path, so the child failed and has to be collected.
    if (path.empty()) {
        int status = 0;
        ::waitpid(child, &status, 0);
        return 1;
    }
    std::printf("%s\n", path.c_str());
    // Flushed now because stdout may be a pipe whose reader waits for the path while this process
    // keeps running.
    std::fflush(stdout);
    if (o.daemon) {
        return 0;
    }
    int status = 0;
    // A forwarded stop signal interrupts the wait; waiting again lets the child finish its cleanup
    // first.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
