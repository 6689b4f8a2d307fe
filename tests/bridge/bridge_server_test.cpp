// The bridge over real loopback sockets, in this process, over the echo driver: both addresses
// answer, refusals reach no method, and many clients at once each get their own results with
// no call lost and no two calls inside the driver together.
#include "service_fixture.h"

#include <atomic>
#include <thread>

namespace {

using namespace bridgetest;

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

// A socket another program holds on a loopback address and port.
class Squatter {
  public:
    Squatter(int family, int port) : fd_(socket(family, SOCK_STREAM, 0)) {
        sockaddr_storage addr{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<std::uint16_t>(port));
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<std::uint16_t>(port));
            a->sin6_addr = in6addr_loopback;
            length = sizeof *a;
        }
        held_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) == 0 && listen(fd_, 4) == 0;
    }
    ~Squatter() { close(fd_); }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;
    bool held() const { return held_; }
    // The port the system gave (when asked for port 0).
    int port() const {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
        return ntohs(addr.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&addr)->sin_port
                                               : reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    }

  private:
    int fd_;
    bool held_ = false;
};

// Where another program holds either address on the port, the service does not start, names the
// address and says how to move the port; a second service on the same port does not share it.
TEST(BridgePorts, AnAddressHeldByAnotherProgramStopsTheServiceWithWhatToDo) {
    for (const int family : {AF_INET, AF_INET6}) {
        const std::string address = family == AF_INET ? "127.0.0.1" : "::1";
        SCOPED_TRACE(address);
        const Squatter squatter(family, 0);
        ASSERT_TRUE(squatter.held());
        CardService card(PathString(RF_ECHO_DRIVER));
        BridgeServer server(OneOrigin(), card, nullptr);
        std::string error;
        EXPECT_FALSE(server.Start(squatter.port(), error));
        EXPECT_NE(error.find(address + " port " + std::to_string(squatter.port()) + " is held"),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find("--port"), std::string::npos) << error;
        // The address the squatter leaves free is not served either.
        const int other = family == AF_INET ? AF_INET6 : AF_INET;
        EXPECT_TRUE(Squatter(other, squatter.port()).held());
    }
    CardService card(PathString(RF_ECHO_DRIVER));
    BridgeServer first(OneOrigin(), card, nullptr);
    std::string error;
    ASSERT_TRUE(first.Start(0, error)) << error;
    CardService card2(PathString(RF_ECHO_DRIVER));
    BridgeServer second(OneOrigin(), card2, nullptr);
    EXPECT_FALSE(second.Start(first.port(), error));
    EXPECT_NE(error.find("is held by another program"), std::string::npos) << error;
}

}  // namespace
