/*
 * Runs a Session on a serial line, with a poll loop that also serves control commands from socket
 * clients and stdin. Each pass of serve moves due output to the line, polls, feeds line input to
 * the session and lets ControlChannels turn complete command lines into replies. Bytes a peer will
 * not take yet wait in a buffer, and POLLOUT is requested only while one is non-empty.
 * ControlChannels::watch must fill the same vector that handle later reads, because handle finds
 * its descriptors by position. The other functions open the line, and create, remove or talk to
 * the control socket.
 */
#include "serve.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "control.h"

namespace rfsim {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    // release leaves o at -1 before reset closes the descriptor held here, so one object at a time
    // owns the number.
    if (this != &o) {
        reset(o.release());
    }
    return *this;
}

// Takes ownership of fd. The held descriptor is closed first, so fd must be a different one; -1
// just closes.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

namespace {

constexpr std::uint64_t kReopenMs = 500;
constexpr std::size_t kMaxUnsent = 64 * 1024;  // answers nobody reads are dropped beyond this

// Reads errno, so call it right after the failing call, before anything else can change errno.
std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void raw_115200(termios& t) {
    cfmakeraw(&t);
    // cfmakeraw clears IXON but not IXOFF, IXANY, CRTSCTS or CSTOPB, so the remaining flow control
    // and the second stop bit are switched off here.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB | CSIZE);
    // CSIZE is a field of several bits and has to be cleared before CS8 is set. CLOCAL makes the
    // driver ignore the modem control lines.
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // With both at 0 a read returns at once with whatever has arrived; the waiting is done in
    // poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
}

void set_flags(int fd, bool nonblocking) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (nonblocking) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

bool unix_address(const std::string& path, sockaddr_un& addr, std::string& error) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // The terminating NUL must fit too: with the 108-byte sun_path of Linux, a path of 107
    // characters passes and one of 108 is refused.
    if (path.size() >= sizeof addr.sun_path) {
        error = path + ": socket path too long";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

// Meant for a blocking socket: a send that would block counts as failure, and part of the text may
// already be out. If 10 bytes are given and send takes 6, the next round sends the remaining 4.
bool send_all(int fd, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Leaves an unfinished last line in buffer for the next read to complete: "A\r\n\nB" gives "A" and
// an empty line, and "B" stays.
std::vector<std::string> take_lines(std::string& buffer) {
    std::vector<std::string> lines;
    std::size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        buffer.erase(0, nl + 1);
    }
    return lines;
}

void ControlChannels::watch(std::vector<pollfd>& fds) {
    // The layout from here on is listener, stdin, then clients in the order of clients_.
    // Descriptors of -1 are added as well, since poll skips them and the positions stay fixed.
    first_ = fds.size();
    fds.push_back({listen_fd_, POLLIN, 0});
    fds.push_back({stdin_fd_, POLLIN, 0});
    for (const auto& c : clients_) {
        fds.push_back(
            {c.fd.get(), static_cast<short>(POLLIN | (c.unsent.empty() ? 0 : POLLOUT)), 0});
    }
}

bool ControlChannels::flush(Client& c) {
    while (!c.unsent.empty()) {
        const ssize_t n =
            ::send(c.fd.get(), c.unsent.data(), c.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A full socket is no failure: the rest stays in unsent, and watch asks for POLLOUT until
        // it has gone.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (n <= 0) {
            return false;
        }
        c.unsent.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

// Needs the vector from the latest watch, with clients_ unchanged since. serve puts two entries
// first, so first_ is 2, the listener is at 2, stdin at 3 and client 0 at 4.
void ControlChannels::handle(const std::vector<pollfd>& fds,
                             const std::function<std::string(const std::string&)>& run) {
    // Limit for one client's replies; inside this function it hides the 64 KiB constant that serve
    // applies to the line.
    constexpr std::size_t kMaxUnsent = 256 * 1024;
    constexpr std::size_t kMaxLine = 64 * 1024;
    const std::size_t clients_at = first_ + 2;
    for (std::size_t i = 0; i < clients_.size() && clients_at + i < fds.size(); ++i) {
        Client& client = clients_[i];
        const short events = fds[clients_at + i].revents;
        // Input is checked before hang-up, so commands sent just before a client closed are still
        // read. Bytes beyond one chunk make poll report the client again.
        if (events & POLLIN) {
            char chunk[1024];
            const ssize_t n = ::read(client.fd.get(), chunk, sizeof chunk);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                // Only marks the client as gone; erasing it inside the loop would shift the later
                // clients away from their poll entries.
                client.fd.reset();
                continue;
            }
            if (n > 0) {
                client.buffer.append(chunk, static_cast<std::size_t>(n));
            }
            for (const auto& l : take_lines(client.buffer)) {
                client.unsent += run(l) + "\n";
            }
        } else if (events & (POLLERR | POLLHUP | POLLNVAL)) {
            client.fd.reset();
            continue;
        }
        // Runs for clients without events too, which is how a lone POLLOUT gets served. The limits
        // are tested after flushing and splitting, so they count only replies the socket refused
        // and a line still without its end.
        if (!flush(client) || client.unsent.size() > kMaxUnsent ||
            client.buffer.size() > kMaxLine) {
            client.fd.reset();
        }
    }
    clients_.erase(
        std::remove_if(clients_.begin(), clients_.end(), [](const Client& c) { return !c.fd; }),
        clients_.end());
    // Accepting comes after the loop, since a new client has no entry in fds yet; it is first
    // polled in the next round.
    if (listen_fd_ >= 0 && (fds[first_].revents & POLLIN)) {
        UniqueFd client(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (client) {
            clients_.push_back({std::move(client), {}, {}});
        }
    }
    // Any event leads to a read, because the end of a pipe may be reported as POLLHUP without
    // POLLIN.
    if (stdin_fd_ >= 0 && fds[first_ + 1].revents) {
        char chunk[1024];
        const ssize_t n = ::read(stdin_fd_, chunk, sizeof chunk);
        if (n <= 0) {
            stdin_fd_ = -1;  // end of the stdin channel only; serving goes on
        } else {
            stdin_buffer_.append(chunk, static_cast<std::size_t>(n));
            for (const auto& l : take_lines(stdin_buffer_)) {
                const std::string r = run(l);
                if (reply_) {
                    reply_(r);
                }
            }
        }
    }
}

bool open_raw_pty(Pty& pty, std::string& error) {
    termios t{};
    raw_115200(t);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, &t, nullptr) != 0) {
        error = errno_text("openpty");
        return false;
    }
    // Ownership passes to pty before the later steps, so a failure in ttyname leaks neither
    // descriptor.
    pty.master.reset(master);
    pty.slave.reset(slave);
    set_flags(master, true);
    set_flags(slave, false);
    const char* name = ttyname(slave);
    if (!name) {
        error = errno_text("ttyname");
        return false;
    }
    // ttyname returns static storage that a later call may overwrite, hence the copy.
    pty.slave_path = name;
    return true;
}

bool take_controlling_terminal(const Pty& pty, std::string& error) {
    // setsid fails if the process already leads a process group, so this has to run in one that
    // does not.
    if (setsid() < 0) {
        error = errno_text("setsid");
        return false;
    }
    if (ioctl(pty.slave.get(), TIOCSCTTY, 0) != 0) {
        error = errno_text("TIOCSCTTY");
        return false;
    }
    return true;
}

UniqueFd open_serial_device(const std::string& path, std::string& error) {
    // O_NONBLOCK keeps open from waiting for a carrier, as CLOCAL is not set yet; O_NOCTTY keeps
    // the device from becoming the controlling terminal.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        error = errno_text(path);
        return fd;
    }
    termios t{};
    if (tcgetattr(fd.get(), &t) != 0) {
        error = errno_text(path + ": not a serial device");
        return UniqueFd();
    }
    raw_115200(t);
    if (tcsetattr(fd.get(), TCSANOW, &t) != 0) {
        error = errno_text(path + ": cannot set 115200 8N1");
        return UniqueFd();
    }
    return fd;
}

namespace {

// A socket file left at path by a simulator that is gone is removed; anything else there (a
// file, a folder, a link, a socket someone still listens on) is refused and left as it is.
bool clear_stale_socket(const std::string& path, const sockaddr_un& addr, std::string& error) {
    struct stat st {};
    // lstat does not follow links, so a link to a socket is seen as a link and refused below.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = errno_text(path);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        error = path + ": something other than a socket is there; the control socket needs a " +
                "free path or a stale socket (left as it is)";
        return false;
    }
    // Not blocking, so a listener with a full queue counts as in use instead of holding us.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) {
        error = errno_text("socket");
        return false;
    }
    // errno is looked at only when connect failed.
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
        errno == EAGAIN || errno == EINPROGRESS) {
        error = path + ": a running program listens on this socket; choose another path";
        return false;
    }
    // Only a refused connection proves that nobody listens; on any other error the file stays.
    if (errno != ECONNREFUSED) {
        error = errno_text(path + ": cannot tell whether the socket there is stale");
        return false;
    }
    // ENOENT means the file vanished in the meantime, which is the result wanted.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = errno_text(path + ": cannot remove the stale socket");
        return false;
    }
    return true;
}

}  // namespace

UniqueFd listen_control(const std::string& path, std::string& error, ControlPath* made) {
    sockaddr_un addr;
    if (!unix_address(path, addr, error)) {
        return UniqueFd();
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        error = errno_text("socket");
        return fd;
    }
    if (!clear_stale_socket(path, addr, error)) {
        return UniqueFd();
    }
    // bind never replaces what is at the path: a file that appeared since the check fails it.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 8) != 0) {
        error = errno_text(path);
        return UniqueFd();
    }
    // Taken from the path after bind created it, because fstat on the descriptor would not
    // describe the file in the directory. remove_control compares both numbers, as an inode is
    // unique only within its device.
    struct stat st {};
    if (made != nullptr && ::lstat(path.c_str(), &st) == 0) {
        made->device = st.st_dev;
        made->inode = st.st_ino;
    }
    return fd;
}

void remove_control(const std::string& path, const ControlPath& made) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == made.device &&
        st.st_ino == made.inode) {
        ::unlink(path.c_str());
    }
}

// Blocks without a time limit until a line end arrives or the connection closes. Only the first
// reply line is returned, so command should hold a single line.
bool send_control(const std::string& path, const std::string& command, std::string& reply,
                  std::string& error) {
    sockaddr_un addr;
    if (!unix_address(path, addr, error)) {
        return false;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = errno_text(path);
        return false;
    }
    if (!send_all(fd.get(), command + "\n")) {
        error = errno_text(path);
        return false;
    }
    std::string buffer;
    char chunk[4096];
    while (buffer.find('\n') == std::string::npos) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = path + ": no reply";
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // The loop ends only once a line end is in buffer, so there is at least one line to take.
    reply = take_lines(buffer).front();
    return true;
}

int serve(Session& session, ServeIo& io) {
    // The first descriptor, io.line_fd, is not owned here and stays the caller's to close.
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
        // Once set, quit stays set, even if more commands follow in the same batch.
        quit = quit || r.quit;
        return r.line;
    };
    // Returns true if serving can go on without a line until the reopen, false if there is no way
    // to reopen and serve must return 1.
    const auto line_lost = [&](const char* why) {
        if (!io.reopen_line) {
            return false;
        }
        session.note(std::string("the serial device went away (") + why + "); reopening");
        reopened.reset();
        line = -1;
        // Answers meant for the lost connection must not reach the reopened device.
        unsent.clear();
        retry_at = io.now_ms() + kReopenMs;
        return true;
    };

    while (!quit) {
        std::uint64_t now = io.now_ms();
        // retry_at starts at 0, so a line_fd of -1 is opened on the first pass; that requires
        // reopen_line to be set.
        if (line < 0 && now >= retry_at) {
            reopened = io.reopen_line();
            line = reopened.get();
            // Set before the result is known, so a failed attempt at 10000 ms is repeated no
            // earlier than 10500.
            retry_at = now + kReopenMs;
            if (line >= 0) {
                session.note("serial device open again");
            }
        }
        session.tick(now);
        for (auto& piece : session.due_output(now)) {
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
        // Output also collects here while the line is closed. Beyond 65536 bytes the whole backlog
        // goes, not just the excess.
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
        // Asking for POLLOUT with nothing to send would make poll return at once on each pass and
        // spin the loop.
        const std::size_t line_at = watch(line, POLLIN | (unsent.empty() ? 0 : POLLOUT));
        channels.watch(fds);
        int timeout = -1;
        std::optional<std::uint64_t> due = session.next_deadline();
        // A closed line adds the reopen time to the deadlines, so poll wakes for it even if the
        // session has none.
        if (line < 0) {
            due = due ? std::min(*due, retry_at) : retry_at;
        }
        if (due) {
            // An overdue deadline gives 0 instead of wrapping below zero, and the cap keeps the
            // value within int. With now 10200 and due 10500 the wait is 300 ms; waking early at
            // the cap only repeats the pass.
            timeout = static_cast<int>(std::min<std::uint64_t>(*due > now ? *due - now : 0, 60000));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        // poll may have slept, so input is stamped with a fresh time.
        now = io.now_ms();
        if (fds[stop_at].revents) {
            break;
        }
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
        // The reply to a quit command is flushed in here, before the loop condition ends serving.
        channels.handle(fds, command);
    }
    emit_trace();
    return 0;
}

}  // namespace rfsim
