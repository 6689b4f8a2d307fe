#include "control_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rfsim {

void ControlChannels::watch(std::vector<pollfd>& fds) {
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

void ControlChannels::handle(const std::vector<pollfd>& fds,
                             const std::function<std::string(const std::string&)>& run) {
    constexpr std::size_t kMaxUnsent = 256 * 1024;
    constexpr std::size_t kMaxLine = 64 * 1024;
    const std::size_t clients_at = first_ + 2;
    for (std::size_t i = 0; i < clients_.size() && clients_at + i < fds.size(); ++i) {
        Client& client = clients_[i];
        const short events = fds[clients_at + i].revents;
        if (events & POLLIN) {
            char chunk[1024];
            const ssize_t n = ::read(client.fd.get(), chunk, sizeof chunk);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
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
        if (!flush(client) || client.unsent.size() > kMaxUnsent ||
            client.buffer.size() > kMaxLine) {
            client.fd.reset();
        }
    }
    clients_.erase(
        std::remove_if(clients_.begin(), clients_.end(), [](const Client& c) { return !c.fd; }),
        clients_.end());
    if (listen_fd_ >= 0 && (fds[first_].revents & POLLIN)) {
        UniqueFd client(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (client) {
            clients_.push_back({std::move(client), {}, {}});
        }
    }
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

namespace {

// Clears the path for listen_control: only a stale socket goes; a file, a folder, a link or a
// socket someone still listens on stay as they are.
bool clear_stale_socket(const std::string& path, const sockaddr_un& addr, std::string& error) {
    struct stat st {};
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
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
        errno == EAGAIN || errno == EINPROGRESS) {
        error = path + ": a running program listens on this socket; choose another path";
        return false;
    }
    if (errno != ECONNREFUSED) {
        error = errno_text(path + ": cannot tell whether the socket there is stale");
        return false;
    }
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
    // Its commands load, dump and save files with this process's rights, so the socket is the
    // owner's only, whatever the umask: bind makes it with the mode the umask leaves.
    const mode_t old_mask = ::umask(0177);
    const bool bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const int bind_errno = errno;
    ::umask(old_mask);
    errno = bind_errno;
    if (!bound || ::listen(fd.get(), 8) != 0) {
        error = errno_text(path);
        return UniqueFd();
    }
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

}  // namespace rfsim
