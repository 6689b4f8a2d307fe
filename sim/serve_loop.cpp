#include "serve_loop.h"

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "control.h"

namespace rfsim {

namespace {

constexpr std::uint64_t kReopenUs = 500'000;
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
    const auto line_lost = [&](const char* why) {
        if (!io.reopen_line) {
            return false;
        }
        session.note(std::string("the serial device went away (") + why + "); reopening");
        reopened.reset();
        line = -1;
        unsent.clear();
        retry_at = io.now_us() + kReopenUs;
        return true;
    };

    // A paced byte is due every 87 us at 115200 baud: wake on its due time, not up to the
    // default 50 us of timer slack after it.
    ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);

    while (!quit) {
        std::uint64_t now = io.now_us();
        if (line < 0 && now >= retry_at) {
            reopened = io.reopen_line();
            line = reopened.get();
            retry_at = now + kReopenUs;
            if (line >= 0) {
                session.note("serial device open again");
            }
        }
        session.tick_us(now);
        for (auto& piece : session.due_output_us(now)) {
            unsent.insert(unsent.end(), piece.begin(), piece.end());
        }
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
        std::optional<std::uint64_t> due = session.next_deadline_us();
        if (line < 0) {
            due = due ? std::min(*due, retry_at) : retry_at;
        }
        // Sleep to the exact due time (ppoll takes nanoseconds; poll would round to ms).
        timespec wait{};
        if (due) {
            const std::uint64_t us =
                std::min<std::uint64_t>(*due > now ? *due - now : 0, 60'000'000);
            wait.tv_sec = static_cast<time_t>(us / 1'000'000);
            wait.tv_nsec = static_cast<long>(us % 1'000'000) * 1000;
        }
        if (::ppoll(fds.data(), fds.size(), due ? &wait : nullptr, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        now = io.now_us();
        if (fds[stop_at].revents) {
            break;
        }
        if (line >= 0 && (fds[line_at].revents & POLLIN)) {
            std::uint8_t chunk[512];
            const ssize_t n = ::read(line, chunk, sizeof chunk);
            if (n > 0) {
                session.input_us(chunk, static_cast<std::size_t>(n), now);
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
