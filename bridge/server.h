// The HTTP side: one listener on 127.0.0.1 and one on ::1, both on the same port, each with its
// own worker threads, all handing their calls to one CardService.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "card_service.h"
#include "config.h"

// Receives each log line (already free of arguments and result texts).
using LogSink = std::function<void(const std::string&)>;

// How long connections may wait and how many one listener holds (see connection_guard.h).
struct ServerLimits {
    // Connections one listener serves at once (the guard's cap).
    std::size_t connections = 16;
    // An idle keep-alive connection is closed after this long without a request.
    std::chrono::seconds keepAlive{2};
    // The longest stretch a connection may spend outside a call: waiting for its next request
    // and receiving it.
    std::chrono::milliseconds waitLimit{4000};
    // A request's body must arrive this soon after its head (it is at most 4 KB).
    std::chrono::milliseconds bodyLimit{400};
    // A connection is never closed for the cap before it has waited this long, so a newcomer
    // is not taken before its first request has arrived.
    std::chrono::milliseconds evictionGrace{250};
};

class BridgeServer {
  public:
    BridgeServer(BridgeConfig config, CardService& card, LogSink log,
                 ServerLimits limits = ServerLimits{});
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Binds both addresses on `port` (0: a free port, the same on both) and starts serving.
    // False, with `error` naming the address held and how to move the port, when either
    // cannot be bound; only a machine without the IPv6 loopback is served on 127.0.0.1 alone.
    bool Start(int port, std::string& error);
    // The bound port, after Start.
    int port() const { return port_; }
    bool ipv6() const { return ipv6_; }
    // Stops both listeners and waits for their threads.
    void Stop();
    // Connections closed so far for waiting too long, and to stay within the cap (all listeners).
    std::size_t timedOut() const;
    std::size_t evicted() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    bool ipv6_ = false;
};
