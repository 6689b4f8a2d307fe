// First: on Windows it brings winsock2.h, which must come before windows.h.
#include <httplib.h>

#include "server.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "handling.h"

namespace {

// Enough threads for several pages at once; each only waits for its turn at the card.
constexpr std::size_t kThreadsPerListener = 16;
constexpr time_t kKeepAliveSeconds = 2;
// A page's calls reuse one connection rather than opening one every few calls.
constexpr std::size_t kKeepAliveRequests = 1000;
constexpr time_t kReadSeconds = 5;
constexpr int kBindTries = 20;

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
    if (reply.status >= 400) {
        // A refused request may leave its body unread: never read it as a next request.
        res.set_header("Connection", "close");
    }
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
    int port = 0;
    std::vector<std::unique_ptr<httplib::Server>> servers;
    std::vector<std::thread> threads;

    Impl(BridgeConfig c, CardService& s, LogSink l)
        : config(std::move(c)), card(s), log(std::move(l)) {}

    void Log(const std::string& line) const {
        if (!line.empty() && log) {
            log(line);
        }
    }

    std::unique_ptr<httplib::Server> Make() {
        auto srv = std::make_unique<httplib::Server>();
        srv->new_task_queue = [] { return new httplib::ThreadPool(kThreadsPerListener); };
        srv->set_keep_alive_timeout(kKeepAliveSeconds);
        srv->set_keep_alive_max_count(kKeepAliveRequests);
        // Answers go out in more than one write; without this each waits for the delayed ACK.
        srv->set_tcp_nodelay(true);
        srv->set_read_timeout(kReadSeconds, 0);
        srv->set_payload_max_length(kMaxBodyBytes);
        srv->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            std::optional<Reply> r = Screen(config, port, HeadOf(req));
            if (!r) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            Apply(*r, res);
            Log(r->logLine);
            return httplib::Server::HandlerResponse::Handled;
        });
        srv->Post(kCallPath, [this](const httplib::Request& req, httplib::Response& res) {
            const RequestHead head = HeadOf(req);
            const std::string origin = head.origins.empty() ? std::string() : head.origins[0];
            const Reply r = Handle(config, port, head, req.body,
                                   [this, &origin](const BridgeMethod& m, CallArgs args) {
                                       return card.Call(m, std::move(args), origin);
                                   });
            Apply(r, res);
            Log(r.logLine);
        });
        srv->set_error_handler(httplib::Server::HandlerWithResponse(
            [this](const httplib::Request& req, httplib::Response& res) {
                if (!res.body.empty()) {
                    return httplib::Server::HandlerResponse::Unhandled;
                }
                Apply(ErrorReply(config, HeadOf(req), res.status), res);
                return httplib::Server::HandlerResponse::Handled;
            }));
        return srv;
    }
};

BridgeServer::BridgeServer(BridgeConfig config, CardService& card, LogSink log)
    : impl_(std::make_unique<Impl>(std::move(config), card, std::move(log))) {}

BridgeServer::~BridgeServer() {
    Stop();
}

bool BridgeServer::Start(int port, std::string& error) {
    for (int attempt = 0; attempt < kBindTries; ++attempt) {
        auto v4 = impl_->Make();
        int bound = port;
        if (port == 0) {
            bound = v4->bind_to_any_port("127.0.0.1");
        } else if (!v4->bind_to_port("127.0.0.1", port)) {
            bound = -1;
        }
        if (bound <= 0) {
            error = "cannot listen on 127.0.0.1:" + std::to_string(port);
            return false;
        }
        auto v6 = impl_->Make();
        const bool haveV6 = v6->bind_to_port("::1", bound);
        if (!haveV6 && port == 0 && attempt + 1 < kBindTries) {
            Discard(*v4);  // that port is taken on ::1; try another free one
            continue;
        }
        impl_->port = bound;
        port_ = bound;
        ipv6_ = haveV6;
        impl_->servers.push_back(std::move(v4));
        if (haveV6) {
            impl_->servers.push_back(std::move(v6));
        } else {
            impl_->Log("::1 port " + std::to_string(bound) +
                       " cannot be bound; serving 127.0.0.1 only");
        }
        for (auto& srv : impl_->servers) {
            httplib::Server* s = srv.get();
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
    for (std::thread& t : impl_->threads) {
        t.join();
    }
    impl_->threads.clear();
    impl_->servers.clear();
}
