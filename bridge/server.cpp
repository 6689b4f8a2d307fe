// First: on Windows it brings winsock2.h, which must come before windows.h.
#include <httplib.h>

#include "server.h"

#ifndef _WIN32
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "connection_guard.h"
#include "handling.h"
#include "head_meter.h"

namespace {

// Threads beyond the connections a listener holds, so that a new connection finds one free while
// the guard closes an idle one.
constexpr std::size_t kSpareThreads = 8;
// A page's calls reuse one connection rather than opening one every few calls.
constexpr std::size_t kKeepAliveRequests = 1000;
// Longest pause inside a request (the guard's deadline bounds the whole of it) and longest wait
// to hand an answer over.
constexpr auto kReadPause = std::chrono::seconds(2);
constexpr auto kWriteWait = std::chrono::seconds(5);
constexpr int kBindTries = 20;
constexpr int kListenBacklog = CPPHTTPLIB_LISTEN_BACKLOG > 128 ? CPPHTTPLIB_LISTEN_BACKLOG : 128;

using Clock = ConnectionGuard::Clock;

#ifdef _WIN32
using PollEntry = WSAPOLLFD;
int PollOne(PollEntry* p, int ms) {
    return WSAPoll(p, 1, ms);
}
void CloseSocket(socket_t s) {
    closesocket(s);
}
constexpr int kSendFlags = 0;
#else
using PollEntry = pollfd;
int PollOne(PollEntry* p, int ms) {
    return poll(p, 1, ms);
}
void CloseSocket(socket_t s) {
    close(s);
}
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// A listening port of ours is never shared: the library's default on Linux (SO_REUSEPORT) would
// let a second program bind the same address and take a share of the pages' connections, and
// SO_REUSEADDR on Windows would let one bind over ours.
void ExclusiveAddress(socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

void AddressOf(const sockaddr_storage& addr, socklen_t length, std::string& ip, int& port) {
    char host[NI_MAXHOST] = {};
    if (addr.ss_family == AF_INET) {
        port = ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        port = ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    } else {
        return;
    }
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) == 0) {
        ip = host;
    }
}

// One connection's socket as the library's stream: a read waits at most the read pause and never
// past the connection's deadline, which the guard keeps; a request's head is cut at its bound.
class GuardedStream : public httplib::Stream {
  public:
    GuardedStream(socket_t sock, ConnectionGuard& guard) : sock_(sock), guard_(guard) {}

    bool is_readable() const override { return Wait(POLLIN, kReadPause); }
    bool is_writable() const override { return Wait(POLLOUT, kWriteWait); }

    ssize_t read(char* ptr, size_t size) override {
        if (next_ == end_) {
            if (!is_readable()) {
                return -1;
            }
            const auto n = recv(sock_, buffer_, static_cast<int>(sizeof buffer_), 0);
            if (n <= 0) {
                return n < 0 ? -1 : 0;
            }
            next_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, end_ - next_);
        if (!head_.ended()) {
            n = head_.Take(buffer_ + next_, n);
            if (n == 0) {
                // The library reads the head as ended here, and its error answer becomes 431.
                if (!reported_) {
                    guard_.NoteHeadTooLarge();
                    reported_ = true;
                }
                return 0;
            }
        }
        std::memcpy(ptr, buffer_ + next_, n);
        next_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) {
            return -1;
        }
        const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 30));
        return send(sock_, ptr, chunk, kSendFlags);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        if (getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            AddressOf(addr, length, ip, port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        if (getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            AddressOf(addr, length, ip, port);
        }
    }
    socket_t socket() const override { return sock_; }

    // Whether a next request begins within `idle` (and before the deadline); its head is
    // measured from here.
    bool WaitForRequest(std::chrono::seconds idle) {
        head_.Start();
        return next_ != end_ || Wait(POLLIN, idle);
    }

  private:
    // Waits for `events` for at most `most`; reading, never past the deadline.
    bool Wait(short events, Clock::duration most) const {
        const Clock::time_point start = Clock::now();
        Clock::time_point until = start + most;
        const Clock::time_point deadline = events == POLLIN ? guard_.Deadline() : until;
        const bool limited = deadline < until;
        until = limited ? deadline : until;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            PollEntry p{};
            p.fd = sock_;
            p.events = events;
            const int ready = PollOne(&p, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (ready > 0) {
                return true;
            }
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0 && limited) {
                guard_.NoteTimedOut();
            }
            return false;
        }
    }

    socket_t sock_;
    ConnectionGuard& guard_;
    char buffer_[4096];
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    HeadMeter head_;
    bool reported_ = false;
};

// A listener that serves each connection itself, so that the guard knows what it does.
class GuardedServer : public httplib::Server {
  public:
    GuardedServer(ConnectionGuard& guard, const ServerLimits& limits)
        : guard_(guard), limits_(limits) {}

    // The library listens with a backlog of 5: a burst of connections beyond it would wait for
    // the system's retransmissions, seconds, before the guard ever saw them. Listening again
    // widens the queue (Linux; the Windows build gives the library a longer one).
    void WidenBacklog() {
        const socket_t listening = svr_sock_;
        if (listening != INVALID_SOCKET) {
            ::listen(listening, kListenBacklog);
        }
    }

  private:
    bool process_and_close_socket(socket_t sock) override {
        guard_.Enter(static_cast<std::uintptr_t>(sock));
        bool ok = false;
        {
            GuardedStream stream(sock, guard_);
            for (std::size_t left = kKeepAliveRequests; svr_sock_ != INVALID_SOCKET && left > 0;
                 --left) {
                guard_.Waiting(Clock::now() + limits_.waitLimit);
                if (!stream.WaitForRequest(limits_.keepAlive)) {
                    break;
                }
                guard_.Receiving();
                bool closed = false;
                ok = process_request(stream, left == 1, closed, nullptr);
                if (!ok || closed || guard_.Ending()) {
                    break;
                }
            }
        }
        guard_.Leave();
        ShutSocket(static_cast<std::uintptr_t>(sock));
        CloseSocket(sock);
        return ok;
    }

    ConnectionGuard& guard_;
    const ServerLimits limits_;
};

RequestHead HeadOf(const httplib::Request& req) {
    RequestHead head;
    head.method = req.method;
    head.path = req.path;
    for (auto [it, end] = req.headers.equal_range("Host"); it != end; ++it) {
        head.hosts.push_back(it->second);
    }
    for (auto [it, end] = req.headers.equal_range("Origin"); it != end; ++it) {
        head.origins.push_back(it->second);
    }
    if (req.has_header("Content-Length")) {
        head.contentLength =
            static_cast<std::size_t>(req.get_header_value<std::uint64_t>("Content-Length"));
    }
    head.privateNetworkPreflight =
        req.get_header_value("Access-Control-Request-Private-Network") == "true";
    return head;
}

void Apply(const Reply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        res.set_header(name.c_str(), value);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    if (reply.status != 204) {
        res.set_content(reply.body, "application/json; charset=utf-8");
    }
}

// The connection headers of an answer, once: a refusal closes the connection
// (connection_guard.h), whoever made it.
void Finish(httplib::Response& res, ConnectionGuard& guard) {
    if (res.status < 400) {
        return;
    }
    res.headers.erase("Connection");
    res.headers.erase("Keep-Alive");
    res.set_header("Connection", "close");
    guard.EndAfterAnswer();
}

// Closes the socket of a bound server that will not serve: the library closes it only when its
// listening loop ends.
void Discard(httplib::Server& srv) {
    std::thread loop([&srv] { srv.listen_after_bind(); });
    while (!srv.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    srv.stop();
    loop.join();
}

}  // namespace

struct BridgeServer::Impl {
    BridgeConfig config;
    CardService& card;
    LogSink log;
    ServerLimits limits;
    int port = 0;
    std::vector<std::unique_ptr<ConnectionGuard>> guards;  // one per listener, outlive them
    std::vector<std::unique_ptr<GuardedServer>> servers;
    std::vector<std::thread> threads;

    Impl(BridgeConfig c, CardService& s, LogSink l, ServerLimits m)
        : config(std::move(c)), card(s), log(std::move(l)), limits(m) {}

    void Log(const std::string& line) const {
        if (!line.empty() && log) {
            log(line);
        }
    }

    std::unique_ptr<GuardedServer> Make() {
        guards.push_back(std::make_unique<ConnectionGuard>(limits.connections, limits.evictionGrace,
                                                           limits.bodyLimit));
        ConnectionGuard& guard = *guards.back();
        auto srv = std::make_unique<GuardedServer>(guard, limits);
        const std::size_t threads = limits.connections + kSpareThreads;
        srv->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        srv->set_socket_options(ExclusiveAddress);
        srv->set_keep_alive_timeout(static_cast<time_t>(limits.keepAlive.count()));
        srv->set_keep_alive_max_count(kKeepAliveRequests);
        // Answers go out in more than one write; without this each waits for the delayed ACK.
        srv->set_tcp_nodelay(true);
        srv->set_read_timeout(kReadPause.count(), 0);
        srv->set_write_timeout(kWriteWait.count(), 0);
        srv->set_payload_max_length(kMaxBodyBytes);
        srv->set_pre_routing_handler(
            [this, &guard](const httplib::Request& req, httplib::Response& res) {
                guard.Answering();
                const RequestHead head = HeadOf(req);
                std::optional<Reply> r = Screen(config, port, head);
                // The hello answer waits for the handler, which reads the body first.
                if (!r || (r->status == 200 && head.method == "POST" && head.path == kHelloPath)) {
                    return httplib::Server::HandlerResponse::Unhandled;
                }
                Apply(*r, res);
                Log(r->logLine);
                return httplib::Server::HandlerResponse::Handled;
            });
        srv->Post(kHelloPath, [this, &guard](const httplib::Request& req, httplib::Response& res) {
            guard.InCall();
            const std::optional<Reply> r = Screen(config, port, HeadOf(req));
            Apply(*r, res);
        });
        srv->Post(kCallPath, [this, &guard](const httplib::Request& req, httplib::Response& res) {
            guard.InCall();
            const RequestHead head = HeadOf(req);
            const std::string origin = head.origins.empty() ? std::string() : head.origins[0];
            const Reply r = Handle(config, port, head, req.body,
                                   [this, &origin](const BridgeMethod& m, CallArgs args) {
                                       return card.Call(m, std::move(args), origin);
                                   });
            Apply(r, res);
            Log(r.logLine);
        });
        srv->set_post_routing_handler(
            [&guard](const httplib::Request&, httplib::Response& res) { Finish(res, guard); });
        srv->set_error_handler(httplib::Server::HandlerWithResponse(
            [this, &guard](const httplib::Request& req, httplib::Response& res) {
                if (guard.HeadTooLarge()) {
                    res.status = 431;
                } else if (guard.CutForTime()) {
                    res.status = 408;
                } else if (!res.body.empty()) {
                    return httplib::Server::HandlerResponse::Unhandled;
                }
                Apply(ErrorReply(config, HeadOf(req), res.status), res);
                return httplib::Server::HandlerResponse::Handled;
            }));
        return srv;
    }
};

BridgeServer::BridgeServer(BridgeConfig config, CardService& card, LogSink log, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(config), card, std::move(log), limits)) {}

BridgeServer::~BridgeServer() {
    Stop();
}

namespace {

// Whether this machine has the IPv6 loopback at all: without it no other program can hold ::1
// either, and names such as localhost lead to 127.0.0.1 alone.
bool HasIpv6Loopback() {
    httplib::Server probe;
    if (probe.bind_to_any_port("::1") <= 0) {
        return false;
    }
    Discard(probe);
    return true;
}

std::string Held(const std::string& address, int port) {
    return address + " port " + std::to_string(port) +
           " is held by another program; pages that reach it there would talk to that program, "
           "so the service does not start. Move the service with \"port\" in its settings or "
           "--port N, or end that program";
}

}  // namespace

bool BridgeServer::Start(int port, std::string& error) {
    const bool v6Exists = HasIpv6Loopback();
    for (int attempt = 0; attempt < kBindTries; ++attempt) {
        auto v4 = impl_->Make();
        int bound = port;
        if (port == 0) {
            bound = v4->bind_to_any_port("127.0.0.1");
        } else if (!v4->bind_to_port("127.0.0.1", port)) {
            bound = -1;
        }
        if (bound <= 0) {
            error = port == 0 ? "no free port on 127.0.0.1" : Held("127.0.0.1", port);
            return false;
        }
        v4->WidenBacklog();
        auto v6 = impl_->Make();
        const bool haveV6 = v6Exists && v6->bind_to_port("::1", bound);
        if (haveV6) {
            v6->WidenBacklog();
        }
        if (v6Exists && !haveV6) {
            Discard(*v4);
            if (port == 0 && attempt + 1 < kBindTries) {
                continue;  // that port is taken on ::1; try another free one
            }
            error = port == 0 ? "no port is free on both 127.0.0.1 and ::1" : Held("::1", bound);
            return false;
        }
        impl_->port = bound;
        port_ = bound;
        ipv6_ = haveV6;
        impl_->servers.push_back(std::move(v4));
        if (haveV6) {
            impl_->servers.push_back(std::move(v6));
        } else {
            impl_->Log("this machine has no IPv6 loopback (::1); serving 127.0.0.1 only");
        }
        for (auto& srv : impl_->servers) {
            GuardedServer* s = srv.get();
            impl_->threads.emplace_back([s] { s->listen_after_bind(); });
        }
        // stop() takes effect only once a listener runs.
        for (auto& srv : impl_->servers) {
            while (!srv->is_running()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    }
    error = "no port is free on both 127.0.0.1 and ::1";
    return false;
}

void BridgeServer::Stop() {
    for (auto& srv : impl_->servers) {
        srv->stop();
    }
    // Connections still served would otherwise keep their threads until their idle time is out.
    for (auto& guard : impl_->guards) {
        guard->CloseAll();
    }
    for (std::thread& t : impl_->threads) {
        t.join();
    }
    impl_->threads.clear();
    impl_->servers.clear();
}

std::size_t BridgeServer::timedOut() const {
    std::size_t n = 0;
    for (const auto& g : impl_->guards) {
        n += g->timedOut();
    }
    return n;
}

std::size_t BridgeServer::evicted() const {
    std::size_t n = 0;
    for (const auto& g : impl_->guards) {
        n += g->evicted();
    }
    return n;
}
