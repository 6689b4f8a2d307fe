// What the bridge's tests over loopback sockets share: the service in the test's own process over
// the echo driver, and a client on a bare socket.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "card_service.h"
#include "loaded_library.h"
#include "server.h"

namespace bridgetest {

inline const char kOrigin[] = "http://127.0.0.1:8080";

// The echo driver's counters, reached in the module the control object loaded.
class EchoDriver {
  public:
    bool ok() const { return calls_ != nullptr; }
    int calls() const { return calls_(); }
    int overlaps() const { return overlaps_(); }
    int threadChanges() const { return threadChanges_(); }
    int order(int index) const { return order_(index); }

  private:
    const rftest::LoadedLibrary module_ =
        rftest::LoadedLibrary::if_loaded(RF_ECHO_DRIVER "/libRFDLL32.so");
    int (*const calls_)() = module_.find<int (*)()>("echo_calls");
    int (*const overlaps_)() = module_.find<int (*)()>("echo_overlaps");
    int (*const threadChanges_)() = module_.find<int (*)()>("echo_thread_changes");
    int (*const order_)(int) = module_.find<int (*)(int)>("echo_order");
};

// The service in this process over the echo driver, with its log kept.
class ServiceTest : public ::testing::Test {
  protected:
    explicit ServiceTest(BridgeConfig config, ServerLimits limits = ServerLimits{})
        : card_(PathString(RF_ECHO_DRIVER)),
          server_(
              std::move(config), card_,
              [this](const std::string& line) {
                  std::lock_guard<std::mutex> lock(logMutex_);
                  log_.push_back(line);
              },
              limits) {}

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server_.Start(0, error)) << error;
    }

    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return log_;
    }

    CardService card_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    BridgeServer server_;
};

inline BridgeConfig OneOrigin() {
    BridgeConfig c;
    c.origins = {{kOrigin, false}};
    return c;
}

inline std::string ResultOf(const httplib::Result& r) {
    if (!r || r->status != 200) {
        return "<failed>";
    }
    return nlohmann::json::parse(r->body)["result"].get<std::string>();
}

// A client on a bare socket, for requests no HTTP client library would send.
class RawClient {
  public:
    explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    bool Send(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // One whole answer (head and Content-Length body), or what came before the end.
    std::string Answer() {
        std::string got;
        std::size_t headEnd = std::string::npos;
        std::size_t want = std::string::npos;
        while (want == std::string::npos || got.size() < want) {
            char c[1024];
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) {
                break;
            }
            const ssize_t n = recv(fd_, c, sizeof c, 0);
            if (n <= 0) {
                break;
            }
            got.append(c, static_cast<std::size_t>(n));
            if (headEnd == std::string::npos &&
                (headEnd = got.find("\r\n\r\n")) != std::string::npos) {
                const std::size_t at = got.find("Content-Length: ");
                const std::size_t length =
                    at < headEnd ? std::stoul(got.substr(at + 16)) : std::size_t{0};
                want = headEnd + 4 + length;
            }
        }
        return got;
    }
    // Whether the service ends the connection (waiting for it at most `ms`).
    bool EndedByService(int ms = 30000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) {
            return false;
        }
        char c[256];
        const ssize_t n = recv(fd_, c, sizeof c, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    // Whether the service ends the connection within `ms`, whatever it still sends before.
    bool EndedAfterAnyAnswer(int ms = 30000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char c[1024];
            const ssize_t n = recv(fd_, c, sizeof c, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) {
                return true;
            }
        }
    }
    // Whether the connection is still open, with nothing to read.
    bool StillOpen() {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }

  private:
    int fd_;
    bool connected_ = false;
};

inline int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

inline std::string Request(const std::string& method, const std::string& path, int port,
                           const std::string& body, const std::string& origin = kOrigin) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nOrigin: " + origin +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

inline const char kCardnum[] = R"({"method":"rf_rd_cardnum","args":[]})";

inline ServerLimits Limits(std::size_t connections, std::chrono::milliseconds keepAlive,
                           std::chrono::milliseconds waitLimit) {
    ServerLimits l;
    l.connections = connections;
    l.keepAlive = std::chrono::duration_cast<std::chrono::seconds>(keepAlive);
    l.waitLimit = waitLimit;
    return l;
}

}  // namespace bridgetest
