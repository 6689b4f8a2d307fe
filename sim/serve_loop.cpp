/*
 * Runs a Session on one serial line from a single poll loop. A pass reopens a lost line once its
 * retry time has come, lets the session end timed-out frames, moves due answer bytes into one
 * unsent buffer and writes what the line accepts. It then sleeps in poll until a descriptor is
 * ready or the session's next deadline arrives. Received bytes go to Session::input, and their
 * answers leave on a later pass. Control commands are handled last in a pass and can end the loop.
 */
#include "serve_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "control.h"

namespace rfsim {

namespace {

constexpr std::uint64_t kReopenMs = 500;
constexpr std::size_t kMaxUnsent = 64 * 1024;  // answers nobody reads are dropped beyond this

}  // namespace

int serve(Session& session, ServeIo& io) {
    UniqueFd reopened;  // owns the line in device mode after a reopen
    int line = io.line_fd;
    std::uint64_t retry_at = 0;
    std::vector<std::uint8_t> unsent;
    ControlChannels channels(io.control_fd, io.stdin_fd, io.reply);
    bool quit = false;

    const auto emit_trace = [&] {
        // The lines are taken even when no trace function is set, so they do not pile up in the
        // session.
        for (const auto& l : session.take_trace()) {
            if (io.trace) {
                io.trace(l);
            }
        }
    };
    const auto command = [&](const std::string& text) {
        const ControlReply r = run_control(session, text);
        quit = quit || r.quit;
        return r.line;
    };
    // False means there is no way to reopen and serve has to return 1. True means the loop goes on
    // with line at -1, which poll ignores, and retries 500 ms later. Unsent bytes go with the old
    // connection; answers still queued in the session do not.
    const auto line_lost = [&](const char* why) {
        if (!io.reopen_line) {
            return false;
        }
        session.note(std::string("the serial device went away (") + why + "); reopening");
        reopened.reset();
        line = -1;
        unsent.clear();
        retry_at = io.now_ms() + kReopenMs;
        return true;
    };

    while (!quit) {
        std::uint64_t now = io.now_ms();
        if (line < 0 && now >= retry_at) {
            reopened = io.reopen_line();
            line = reopened.get();
            retry_at = now + kReopenMs;
            if (line >= 0) {
                session.note("serial device open again");
            }
        }
        // Tick runs before due_output because a frame ended by the quiet gap can queue an answer
        // that is due in this same pass.
        session.tick(now);
        for (auto& piece : session.due_output(now)) {
            unsent.insert(unsent.end(), piece.begin(), piece.end());
        }
        // After a short write the remainder moves to the front; on EAGAIN it stays there and
        // POLLOUT is watched below.
        while (line >= 0 && !unsent.empty()) {
            const ssize_t n = ::write(line, unsent.data(), unsent.size());
            if (n > 0) {
                unsent.erase(unsent.begin(), unsent.begin() + n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n < 0 && errno != EAGAIN && !line_lost("write failed")) {
                    emit_trace();
                    return 1;
                }
                break;
            }
        }
        if (unsent.size() > kMaxUnsent) {
            session.note("nobody reads the line: " + std::to_string(unsent.size()) +
                         " answer bytes dropped");
            unsent.clear();
        }
        emit_trace();

        std::vector<pollfd> fds;
        const auto watch = [&](int fd, short events) {
            fds.push_back({fd, events, 0});
            return fds.size() - 1;
        };
        const std::size_t stop_at = watch(io.stop_fd, POLLIN);
        const std::size_t line_at = watch(line, POLLIN | (unsent.empty() ? 0 : POLLOUT));
        channels.watch(fds);
        int timeout = -1;
        std::optional<std::uint64_t> due = session.next_deadline();
        if (line < 0) {
            due = due ? std::min(*due, retry_at) : retry_at;
        }
        // With now at 1000 and due at 1200, poll waits 200 ms; an overdue time gives 0 instead of
        // wrapping around. The 60 s cap keeps the value inside an int and costs only an early
        // pass.
        if (due) {
            timeout = static_cast<int>(std::min<std::uint64_t>(*due > now ? *due - now : 0, 60000));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        now = io.now_ms();
        if (fds[stop_at].revents) {
            break;
        }
        // Input is checked before the hang-up flags, so bytes that arrived just before a hang-up
        // are still read.
        if (line >= 0 && (fds[line_at].revents & POLLIN)) {
            std::uint8_t chunk[512];
            const ssize_t n = ::read(line, chunk, sizeof chunk);
            if (n > 0) {
                session.input(chunk, static_cast<std::size_t>(n), now);
            } else if ((n == 0 || (errno != EAGAIN && errno != EINTR)) &&
                       !line_lost("read failed")) {
                emit_trace();
                return 1;
            }
        } else if (line >= 0 && (fds[line_at].revents & (POLLERR | POLLHUP | POLLNVAL)) &&
                   !line_lost("hang-up")) {
            emit_trace();
            return 1;
        }
        channels.handle(fds, command);
    }
    emit_trace();
    return 0;
}

}  // namespace rfsim
