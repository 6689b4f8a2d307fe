// The bridge's connections over loopback sockets: idle, slow and oversized clients are closed
// and hold no thread for long, the cap takes the right connection, and a page is answered
// meanwhile.
#include "service_fixture.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace bridgetest;

class ShortLimits : public ServiceTest {
  protected:
    // Short, so that idle and slow clients are closed within the test.
    ShortLimits()
        : ServiceTest(OneOrigin(),
                      Limits(4, std::chrono::seconds(1), std::chrono::milliseconds(600))) {}
};

// The grace period of CapOnly, and a wait past it.
constexpr auto kGrace = std::chrono::milliseconds(100);
void PastGrace() {
    std::this_thread::sleep_for(kGrace + std::chrono::milliseconds(50));
}

class CapOnly : public ServiceTest {
  protected:
    // No test outlasts the times, so only the cap closes connections.
    CapOnly()
        : ServiceTest(OneOrigin(),
                      Grace(Limits(3, std::chrono::seconds(120), std::chrono::seconds(120)))) {}
    static ServerLimits Grace(ServerLimits l) {
        l.evictionGrace = kGrace;
        return l;
    }
};

// Clients that open connections and send nothing, or send a request head a byte at a time
// without ever ending it, hold no thread for long: each is closed, and a page's keep-alive
// client is answered meanwhile, call after call.
TEST_F(ShortLimits, IdleAndSlowClientsAreClosedAndAPageIsAnsweredMeanwhile) {
    const int port = server_.port();
    std::vector<std::unique_ptr<RawClient>> idle;
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(idle.back()->connected());
    }
    const std::string head = Request("POST", "/call", port, kCardnum);
    for (int i = 0; i < 16; ++i) {
        slow.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(slow.back()->connected());
    }
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        // One byte of the head from each slow client in turn, never the blank line.
        for (std::size_t at = 0; dripping && at + 4 < head.find("\r\n\r\n"); ++at) {
            for (auto& c : slow) {
                c->Send(head.substr(at, 1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    httplib::Client page("127.0.0.1", port);
    page.set_keep_alive(true);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ResultOf(page.Post("/call", {{"Origin", kOrigin}}, kCardnum, "application/json")),
                  "0|1A2B3C4D|")
            << "call " << i;
    }
    for (std::size_t i = 0; i < slow.size(); ++i) {
        EXPECT_TRUE(slow[i]->EndedAfterAnyAnswer()) << "slow client " << i;
    }
    dripping = false;
    drip.join();
    for (std::size_t i = 0; i < idle.size(); ++i) {
        EXPECT_TRUE(idle[i]->EndedByService()) << "idle client " << i;
    }
    EXPECT_GE(server_.timedOut(), 1u);
    // A new client after all that.
    httplib::Client later("127.0.0.1", port);
    EXPECT_EQ(ResultOf(later.Post("/call", {{"Origin", kOrigin}}, kCardnum, "application/json")),
              "0|1A2B3C4D|");
}

// Over the cap, the connection that has waited longest for its next request (past the grace
// period) is closed first; one inside a call is never cut.
TEST_F(CapOnly, OverTheCapTheOldestIdleConnectionGoesFirstAndACallIsNeverCut) {
    const int port = server_.port();
    // A call that stays 8 s in the driver, on a connection of its own: long enough to outlast
    // the steps below on a loaded machine, which must see it inside.
    std::string longResult;
    std::thread longCall([&] {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        longResult = ResultOf(c.Post("/call", {{"Origin", kOrigin}},
                                     R"({"method":"rf_rd_card","args":[7,1000,0,8000]})",
                                     "application/json"));
    });
    EchoDriver echo;
    ASSERT_TRUE(echo.ok());
    for (int i = 0; i < 500 && echo.calls() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(echo.calls(), 1) << "the long call did not reach the driver";
    // Three connections in turn, each answered once and then idle, oldest first. They say hello,
    // which does not wait for the card.
    const std::string hello = Request("POST", "/hello", port, "{}");
    const std::string answered = "\"service\":\"pavona-bridge\"";
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(idle.back()->Send(hello));
        EXPECT_NE(idle.back()->Answer().find(answered), std::string::npos) << i;
        PastGrace();
    }
    // With the long call, that is four: the first idle one has gone.
    EXPECT_TRUE(idle[0]->EndedByService());
    EXPECT_TRUE(idle[1]->StillOpen());
    EXPECT_TRUE(idle[2]->StillOpen());
    // A newcomer is answered, and the next oldest goes.
    RawClient newcomer(port);
    ASSERT_TRUE(newcomer.Send(hello));
    EXPECT_NE(newcomer.Answer().find(answered), std::string::npos);
    EXPECT_TRUE(idle[1]->EndedByService());
    EXPECT_TRUE(idle[2]->StillOpen());
    longCall.join();
    EXPECT_EQ(longResult, "7|7.1000.0.8000|");
    EXPECT_EQ(server_.timedOut(), 0u);
    EXPECT_GE(server_.evicted(), 2u);
}

// A request head of `count` short header lines, never ended.
std::string ShortHeaders(int port, int count) {
    std::string head = "POST /call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nOrigin: " + kOrigin + "\r\n";
    char line[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "X-%07d: v\r\n", i);
        head += line;
    }
    return head;
}

// Answers the HTTP library makes itself carry one Connection header, as refusals of ours do, and
// the connection ends after a refusal, so that a body left unread is never read as a request.
TEST_F(CapOnly, ARefusalEndsItsConnectionWithOneConnectionHeader) {
    const int port = server_.port();
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    const Case kCases[] = {
        {"a request line the library refuses", "NOT A REQUEST\r\n\r\n", "HTTP/1.1 400"},
        {"a body over the limit in chunks",
         "POST /call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " +
             kOrigin + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n1388\r\n" +
             std::string(5000, 'x') + "\r\n0\r\n\r\n",
         "HTTP/1.1 413"},
        {"an origin not listed, body unread",
         Request("POST", "/call", port, kCardnum, "http://evil.example") +
             Request("POST", "/call", port, kCardnum),
         "HTTP/1.1 403"},
        {"a call to no path", Request("POST", "/nowhere", port, kCardnum), "HTTP/1.1 404"},
        {"a head of many short headers", ShortHeaders(port, 3000), "HTTP/1.1 431"},
        {"a head of more lines than the bound, each short", ShortHeaders(port, 120),
         "HTTP/1.1 431"},
        {"a request line longer than a whole head",
         "POST /" + std::string(20000, 'p') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        RawClient client(port);
        ASSERT_TRUE(client.Send(c.request));
        const std::string answer = client.Answer();
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
        EXPECT_EQ(Count(answer, "\r\nConnection: "), 1) << answer;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
        EXPECT_TRUE(client.EndedByService());
    }
}

// A preflight is answered for the two paths that exist only; the hello answer reads its body,
// so the next call on the same connection is answered as well.
TEST_F(CapOnly, PreflightsForThePathsThatExistAndHelloKeepsItsConnection) {
    const int port = server_.port();
    httplib::Client client("127.0.0.1", port);
    const httplib::Headers preflight = {{"Origin", kOrigin},
                                        {"Access-Control-Request-Method", "POST"}};
    for (const auto& [path, status] : std::vector<std::pair<const char*, int>>{
             {"/call", 204}, {"/hello", 204}, {"/", 404}, {"/call/x", 404}, {"/admin", 404}}) {
        SCOPED_TRACE(path);
        const auto r = client.Options(path, preflight);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status);
        EXPECT_EQ(r->has_header("Access-Control-Allow-Methods"), status == 204);
    }
    RawClient page(port);
    ASSERT_TRUE(page.Send(Request("POST", "/hello", port, "{}")));
    const std::string hello = page.Answer();
    EXPECT_NE(hello.find("\"service\":\"pavona-bridge\""), std::string::npos) << hello;
    ASSERT_TRUE(page.Send(Request("POST", "/call", port, kCardnum)));
    const std::string call = page.Answer();
    EXPECT_EQ(call.rfind("HTTP/1.1 200", 0), 0u) << call;
    EXPECT_NE(call.find("0|1A2B3C4D|"), std::string::npos) << call;
    EXPECT_TRUE(page.StillOpen());
}

// The process's resident memory, in bytes.
std::size_t Resident() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Clients that send header after short header, as fast as the service takes them, are answered
// 431 and cut off after a bounded head, and the process does not grow with what they send.
TEST_F(CapOnly, EndlessShortHeadersAreCutOffAndMemoryStaysFlat) {
    const int port = server_.port();
    const std::string lines = ShortHeaders(port, 20000).substr(100);  // ~280 KB of headers
    const auto attack = [&](int clients) {
        std::size_t sent = 0;
        for (int i = 0; i < clients; ++i) {
            RawClient c(port);
            EXPECT_TRUE(c.connected());
            c.Send(ShortHeaders(port, 0));
            // Until the service ends the connection, at most 8 MB.
            for (int k = 0; k < 30 && c.Send(lines); ++k) {
                sent += lines.size();
            }
        }
        return sent;
    };
    attack(4);  // the threads, their stacks and buffers once
    const std::size_t before = Resident();
    attack(40);
    const std::size_t grown = Resident() > before ? Resident() - before : 0;
    // Unbounded, 40 such heads grow the process by hundreds of megabytes.
    EXPECT_LT(grown, std::size_t{24} << 20) << "grew " << (grown >> 20) << " MB";
    RawClient c(port);
    ASSERT_TRUE(c.Send(ShortHeaders(port, 3000)));
    EXPECT_EQ(c.Answer().rfind("HTTP/1.1 431", 0), 0u);
    httplib::Client page("127.0.0.1", port);
    EXPECT_EQ(ResultOf(page.Post("/call", {{"Origin", kOrigin}}, kCardnum, "application/json")),
              "0|1A2B3C4D|");
}

class BodyLimit : public ServiceTest {
  protected:
    // Only the body's own time can end a connection that sent its head.
    BodyLimit()
        : ServiceTest(OneOrigin(),
                      Body(Limits(3, std::chrono::seconds(120), std::chrono::seconds(120)))) {}
    static ServerLimits Body(ServerLimits l) {
        l.bodyLimit = std::chrono::milliseconds(300);
        return l;
    }
};

// Clients that send a head and then no body, or a body a byte at a time, are closed after the
// body's short time, so a page's call is answered while they keep coming.
TEST_F(BodyLimit, AHeadWithoutItsBodyHoldsNoThreadForLong) {
    const int port = server_.port();
    const std::string request = Request("POST", "/call", port, kCardnum);
    const std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < 30; ++i) {
        stalled.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(stalled.back()->Send(head));
    }
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        for (std::size_t at = head.size(); trickling && at + 1 < request.size(); ++at) {
            for (std::size_t i = 0; i < stalled.size(); i += 2) {
                stalled[i]->Send(request.substr(at, 1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    httplib::Client page("127.0.0.1", port);
    page.set_keep_alive(true);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ResultOf(page.Post("/call", {{"Origin", kOrigin}}, kCardnum, "application/json")),
                  "0|1A2B3C4D|")
            << "call " << i;
    }
    // Told why, then closed.
    const std::string answer = stalled[1]->Answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
    EXPECT_NE(answer.find("\"timed_out\""), std::string::npos) << answer;
    for (std::size_t i = 0; i < stalled.size(); ++i) {
        EXPECT_TRUE(stalled[i]->EndedAfterAnyAnswer(20000)) << "stalled client " << i;
    }
    trickling = false;
    trickle.join();
    EXPECT_GE(server_.timedOut(), 1u);
}

class Churn : public ServiceTest {
  protected:
    // The service's own grace period; the times never end a connection in the test.
    Churn()
        : ServiceTest(OneOrigin(),
                      Limits(4, std::chrono::seconds(120), std::chrono::seconds(120))) {}
};

// Another local process opening and reopening idle connections past the cap takes no page's
// call: the cap closes only connections idle past the grace period, never a newcomer whose
// request is on its way, whether the others are reopened at once (all younger than the page's
// connection, opened ahead of its request) or kept open past the grace period (then they are
// closed).
TEST_F(Churn, IdleConnectionsOpenedAndReopenedNeverCostAPageItsCall) {
    const int port = server_.port();
    for (const auto every : {std::chrono::microseconds(200), std::chrono::microseconds(30000)}) {
        SCOPED_TRACE("one of ten reopened every " + std::to_string(every.count()) + " us");
        std::atomic<bool> churning{true};
        std::thread churn([&] {
            std::vector<std::unique_ptr<RawClient>> idle;
            for (std::size_t next = 0; churning; next = (next + 1) % 10) {
                if (idle.size() < 10) {
                    idle.push_back(std::make_unique<RawClient>(port));
                } else {
                    idle[next] = std::make_unique<RawClient>(port);
                }
                std::this_thread::sleep_for(every);
            }
        });
        const std::size_t evicted = server_.evicted();
        int failed = 0;
        for (int i = 0; i < 100; ++i) {
            // As a browser does, the connection is opened a little before its request.
            RawClient page(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const bool sent = page.Send(Request("POST", "/call", port, kCardnum));
            failed += sent && page.Answer().find("0|1A2B3C4D|") != std::string::npos ? 0 : 1;
        }
        churning = false;
        churn.join();
        EXPECT_EQ(failed, 0);
        if (every.count() > 1000) {
            EXPECT_GE(server_.evicted(), evicted + 1) << "those past the grace period are closed";
        }
    }
}

}  // namespace
