// The bridge over real loopback sockets, in this process, over the echo driver: both addresses
// answer, refusals reach no method, and many clients at once each get their own results with
// no call lost and no two calls inside the driver together.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "card_service.h"
#include "loaded_library.h"
#include "server.h"

namespace {

const char kOrigin[] = "http://127.0.0.1:8080";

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

BridgeConfig OneOrigin() {
    BridgeConfig c;
    c.origins = {{kOrigin, false}};
    return c;
}

class BridgeServerTest : public ServiceTest {
  protected:
    BridgeServerTest() : ServiceTest(OneOrigin()) {}

    void SetUp() override {
        ServiceTest::SetUp();
        ASSERT_TRUE(echo_.ok());
    }

    httplib::Headers From(const std::string& origin) const { return {{"Origin", origin}}; }

    EchoDriver echo_;
};

std::string ResultOf(const httplib::Result& r) {
    if (!r || r->status != 200) {
        return "<failed>";
    }
    return nlohmann::json::parse(r->body)["result"].get<std::string>();
}

TEST_F(BridgeServerTest, AnswersOnBothLoopbackAddressesAndEachLoopbackName) {
    ASSERT_TRUE(server_.ipv6());
    const int port = server_.port();
    for (const std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        httplib::Client client(host, port);
        const auto r = client.Post("/call", From(kOrigin), R"({"method":"rf_rd_cardnum"})",
                                   "application/json");
        EXPECT_EQ(ResultOf(r), "0|1A2B3C4D|");
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), kOrigin);
    }
    httplib::Client client("127.0.0.1", port);
    httplib::Headers named = From(kOrigin);
    named.emplace("Host", "localhost:" + std::to_string(port));
    EXPECT_EQ(
        ResultOf(client.Post("/call", named, R"({"method":"rf_rd_bala_mf1"})", "application/json")),
        "0|1234|");
}

TEST_F(BridgeServerTest, RefusalsOverTheWireReachNoMethodAndAreLogged) {
    const int port = server_.port();
    httplib::Client client("127.0.0.1", port);
    const std::string call = R"({"method":"rf_rd_cardnum","args":[]})";

    auto r = client.Post("/call", From("http://evil.example"), call, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));

    r = client.Options(
        "/call", {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));

    r = client.Post("/call", {}, call, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);

    httplib::Headers rebound = From(kOrigin);
    rebound.emplace("Host", "rebind.example:" + std::to_string(port));
    r = client.Post("/call", rebound, call, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);

    const std::string big =
        R"({"method":"rf_rd_cardnum","args":[],"x":")" + std::string(5000, 'x') + "\"}";
    r = client.Post("/call", From(kOrigin), big, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), kOrigin);

    // The same size sent in chunks, with no length declared up front.
    r = client.Post(
        "/call", From(kOrigin),
        [&big](std::size_t offset, httplib::DataSink& sink) {
            if (offset < big.size()) {
                sink.write(big.data() + offset, std::min<std::size_t>(1000, big.size() - offset));
            } else {
                sink.done();
            }
            return true;
        },
        "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);

    EXPECT_EQ(echo_.calls(), 0);
    for (const std::string& line : Log()) {
        EXPECT_EQ(line.rfind("call ", 0), std::string::npos) << line;
    }
    EXPECT_GE(Log().size(), 4u);

    r = client.Options("/call", {{"Origin", kOrigin}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), kOrigin);
    EXPECT_EQ(echo_.calls(), 0);
}

TEST_F(BridgeServerTest, ManyClientsAtOnceEachGetTheirOwnResultsWithNoneLost) {
    constexpr int kClients = 24;
    constexpr int kCallsEach = 25;
    const int port = server_.port();
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            // Half the clients on each address; each on its own connection.
            httplib::Client client(c % 2 == 0 ? "127.0.0.1" : "::1", port);
            client.set_read_timeout(30, 0);
            for (int i = 0; i < kCallsEach; ++i) {
                const nlohmann::json body = {{"method", "rf_rd_card"}, {"args", {c, i, -c, i * c}}};
                const auto r = client.Post("/call", From(kOrigin), body.dump(), "application/json");
                if (!r || r->status != 200) {
                    failed.fetch_add(1);
                    continue;
                }
                const std::string expected = std::to_string(c) + "|" + std::to_string(c) + "." +
                                             std::to_string(i) + "." + std::to_string(-c) + "." +
                                             std::to_string(i * c) + "|";
                if (ResultOf(r) != expected) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(echo_.calls(), kClients * kCallsEach);
    EXPECT_EQ(echo_.overlaps(), 0);
    EXPECT_EQ(echo_.threadChanges(), 0);
    int logged = 0;
    for (const std::string& line : Log()) {
        logged += line.rfind("call rf_rd_card ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(logged, kClients * kCallsEach);
}

TEST_F(BridgeServerTest, ASecondPageWaitsItsTurnAndCallsRunInArrivalOrder) {
    const int port = server_.port();
    // Client 1 holds the driver for 600 ms; clients 2, 3 and 4 arrive 150 ms apart meanwhile,
    // each on its own connection and listener.
    std::vector<std::thread> clients;
    std::vector<std::string> results(5);
    for (int c = 1; c <= 4; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client(c % 2 == 0 ? "::1" : "127.0.0.1", port);
            const nlohmann::json args =
                c == 1 ? nlohmann::json{1, 1000, 0, 600} : nlohmann::json{c, 0, 0, 0};
            results[static_cast<std::size_t>(c)] = ResultOf(
                client.Post("/call", From(kOrigin),
                            nlohmann::json{{"method", "rf_rd_card"}, {"args", args}}.dump(),
                            "application/json"));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(results[1], "1|1.1000.0.600|");
    for (int c = 2; c <= 4; ++c) {
        EXPECT_EQ(results[static_cast<std::size_t>(c)],
                  std::to_string(c) + "|" + std::to_string(c) + ".0.0.0|");
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(echo_.order(i), i + 1) << "call " << i;
    }
    EXPECT_EQ(echo_.overlaps(), 0);
}

}  // namespace

namespace {

const char kWriter[] = "http://127.0.0.1:8080";
const char kReadOnly[] = "https://kiosk.example.org";

// Two origins over the echo driver, which shows its port and loaded key. No handle on the
// driver is kept here, so that the service's own reload of it is a real one.
class BridgeSessionTest : public ServiceTest {
  protected:
    BridgeSessionTest() : ServiceTest(Config()) {}

    static BridgeConfig Config() {
        BridgeConfig c;
        c.origins = {{kWriter, false}, {kReadOnly, true}};
        return c;
    }

    // The result string, or the error code of a refused call.
    std::string Call(const char* origin, const char* method, const nlohmann::json& args) {
        httplib::Client client("127.0.0.1", server_.port());
        const auto r = client.Post("/call", {{"Origin", origin}},
                                   nlohmann::json{{"method", method}, {"args", args}}.dump(),
                                   "application/json");
        if (!r) {
            return "<no answer>";
        }
        const auto j = nlohmann::json::parse(r->body, nullptr, false);
        if (r->status == 200) {
            return j["result"].get<std::string>();
        }
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), origin);
        return std::to_string(r->status) + " " + j["error"]["code"].get<std::string>();
    }

    std::string Shown(const char* origin) { return Call(origin, "rf_rd_cardc", {0, 0, 0, 16}); }
};

// The origin that links holds the driver until it unlinks: another origin is told "busy" and
// reaches nothing, so it can neither close the link, move it to another reader nor read with
// the loaded key. Once the link ends, the driver passes on with nothing of the first left.
TEST_F(BridgeSessionTest, TheLinkingOriginHoldsTheDriverAndTheNextOneFindsNothingItLeft) {
    const nlohmann::json none = nlohmann::json::array();
    EXPECT_EQ(Call(kWriter, "rf_link_com", {2}), "0|");
    EXPECT_EQ(Call(kWriter, "rf_load_key", {0, "A1B2C3D4E5F6"}), "0|");
    EXPECT_EQ(Shown(kWriter), "0|2:A1B2C3D4E5F6|");

    for (const auto& [method, args] :
         std::vector<std::pair<const char*, nlohmann::json>>{{"rf_unlink_com", none},
                                                             {"rf_link_com", {3}},
                                                             {"rf_rd_cardc", {0, 0, 0, 16}},
                                                             {"rf_load_key", {0, "FFFFFFFFFFFF"}},
                                                             {"rf_rd_cardnum", none}}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(Call(kReadOnly, method, args), "409 busy");
    }
    // Nothing of that reached the driver: the writer's link and key are as it left them.
    EXPECT_EQ(Shown(kWriter), "0|2:A1B2C3D4E5F6|");
    int busy = 0;
    for (const std::string& line : Log()) {
        busy +=
            line.rfind(std::string("busy: "), 0) == 0 && line.find(kReadOnly) != std::string::npos
                ? 1
                : 0;
    }
    EXPECT_EQ(busy, 5);

    EXPECT_EQ(Call(kWriter, "rf_unlink_com", none), "0|");
    EXPECT_EQ(Shown(kReadOnly), "0|-:|");  // no port, no key: a fresh driver
    EXPECT_EQ(Call(kReadOnly, "rf_link_com", {3}), "0|");
    EXPECT_EQ(Shown(kReadOnly), "0|3:|");
    // Now the writer waits, and its link is not the one it left.
    EXPECT_EQ(Call(kWriter, "rf_rd_cardc", {0, 0, 0, 16}), "409 busy");
    EXPECT_EQ(Call(kReadOnly, "rf_unlink_com", none), "0|");
    EXPECT_EQ(Shown(kWriter), "0|-:|");
}

// Without a link nothing is held, but the driver still passes on clean: a key one origin loaded
// never serves another, and passing back does not bring it back.
TEST_F(BridgeSessionTest, AKeyLoadedWithoutALinkNeverServesAnotherOrigin) {
    EXPECT_EQ(Call(kWriter, "rf_load_key", {0, "A1B2C3D4E5F6"}), "0|");
    EXPECT_EQ(Shown(kWriter), "0|-:A1B2C3D4E5F6|");
    EXPECT_EQ(Shown(kReadOnly), "0|-:|");
    EXPECT_EQ(Shown(kWriter), "0|-:|");
    // Origins differ only by case where they are named: one origin, no reset.
    EXPECT_EQ(Call(kWriter, "rf_load_key", {0, "0F1E2D3C4B5A"}), "0|");
    EXPECT_EQ(Shown("HTTP://127.0.0.1:8080"), "0|-:0F1E2D3C4B5A|");
}

}  // namespace

namespace {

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
    // Whether the connection is still open, with nothing to read.
    bool StillOpen() {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }

  private:
    int fd_;
    bool connected_ = false;
};

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

std::string Request(const std::string& method, const std::string& path, int port,
                    const std::string& body, const std::string& origin = kOrigin) {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nOrigin: " + origin +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

const char kCardnum[] = R"({"method":"rf_rd_cardnum","args":[]})";

ServerLimits Limits(std::size_t connections, std::chrono::milliseconds keepAlive,
                    std::chrono::milliseconds waitLimit) {
    ServerLimits l;
    l.connections = connections;
    l.keepAlive = std::chrono::duration_cast<std::chrono::seconds>(keepAlive);
    l.waitLimit = waitLimit;
    return l;
}

class ShortLimits : public ServiceTest {
  protected:
    // Short, so that idle and slow clients are closed within the test.
    ShortLimits()
        : ServiceTest(OneOrigin(),
                      Limits(4, std::chrono::seconds(1), std::chrono::milliseconds(600))) {}
};

class CapOnly : public ServiceTest {
  protected:
    // No test outlasts the times, so only the cap closes connections.
    CapOnly()
        : ServiceTest(OneOrigin(),
                      Limits(3, std::chrono::seconds(120), std::chrono::seconds(120))) {}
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
        EXPECT_TRUE(slow[i]->EndedByService()) << "slow client " << i;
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

// Over the cap, the connection that has waited longest for its next request is closed first;
// one inside a call is never cut.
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

}  // namespace
