// The bridge program as shipped, driven from outside by a native client: started as a process
// (natively, or the Windows build under Wine) over the echo driver, asked the same requests,
// stopped by a signal.
//
//   bridge_wire_test --driver FOLDER [--windows-paths] -- COMMAND...
//
// FOLDER is the echo driver's folder as the bridge names it; with --windows-paths the settings
// file is handed over by its Wine name (Z:\...).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_text.h"

namespace {

std::string gDriverFolder;
bool gWindowsPaths = false;
std::vector<std::string> gCommand;

const char kOrigin[] = "http://127.0.0.1:8080";

using rftest::read_file;

// Wine shows the Unix root as drive Z:, so an absolute path keeps its shape with the slashes
// turned: /tmp/a/bridge.json becomes Z:\tmp\a\bridge.json.
std::string WinePath(const std::string& path) {
    std::string p = "Z:" + path;
    for (char& c : p) {
        c = c == '/' ? '\\' : c;
    }
    return p;
}

// The bridge process: its settings in a temporary folder, its address from its first line,
// its log in a file; ended (with its process group) when the object goes.
class BridgeProcess {
  public:
    // Asserts nothing itself: when the pipe, the fork or the start goes wrong, port_ stays 0 and
    // Wire::SetUp fails with the line and the log.
    BridgeProcess() {
        dir_ = std::filesystem::temp_directory_path() / ("pavona-wire-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        const std::string config = (dir_ / "bridge.json").string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the bridge is started to read it.
        std::ofstream(config) << nlohmann::json{
            {"origins", {{{"origin", kOrigin}}}},
            {"driverFolder", gDriverFolder},
            {"port", 1}}.dump();
        log_ = (dir_ / "bridge.log").string();
        std::vector<std::string> args = gCommand;
        // Port 0 here stands against port 1 in the settings file; the tests use the port the
        // bridge prints, not either number.
        args.insert(args.end(),
                    {"--config", gWindowsPaths ? WinePath(config) : config, "--port", "0"});
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // A group of its own lets Stop signal the bridge together with processes it started,
            // without hitting the test program.
            setpgid(0, 0);
            dup2(out[1], 1);
            const int err = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            close(out[0]);
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            // Reached when execvp fails. _exit skips the exit handlers and buffered output copied
            // from the test program; 127 is the shell's code for a command not found.
            _exit(127);
        }
        // The parent must drop its copy of the write end, or the pipe never reports its end and a
        // bridge that dies at once is waited for the full 120 seconds.
        close(out[1]);
        out_ = out[0];
        // Wine's first start of a prefix can take a while.
        line_ = ReadLine(120000);
        std::smatch m;
        if (std::regex_search(line_, m, std::regex(R"(127\.0\.0\.1:(\d+))"))) {
            port_ = std::stoi(m[1]);
        }
    }
    // The process has to be gone before its folder is removed, as its log is there. After a test
    // has called Stop, the kill here does nothing.
    ~BridgeProcess() {
        Stop(SIGKILL);
        if (out_ >= 0) {
            close(out_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Sends `sig` to the process group and waits; the exit code, or 128 + the signal.
    int Stop(int sig) {
        // Also covers a second call: with pid_ at -1, kill would be aimed at process 1 and waitpid
        // would take whichever child ended.
        if (pid_ <= 0) {
            return -1;
        }
        kill(-pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int port() const { return port_; }
    bool ipv6() const { return line_.find("[::1]") != std::string::npos; }
    const std::string& line() const { return line_; }
    std::string Log() const { return read_file(log_); }

  private:
    // Reads byte by byte up to the newline, which is dropped. poll waits at most 100 ms at a time
    // so the deadline is checked again; at the deadline or the end of the pipe the part read so
    // far is returned.
    std::string ReadLine(int timeoutMs) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            char c;
            if (read(out_, &c, 1) != 1) {
                break;
            }
            if (c == '\n') {
                return line;
            }
            line += c;
        }
        return line;
    }

    std::filesystem::path dir_;
    std::string log_;
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string line_;
};

// One bridge serves the whole suite, since starting it can be slow; the tests therefore share its
// log and must allow for lines left by earlier ones.
class Wire : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { bridge_ = new BridgeProcess(); }
    static void TearDownTestSuite() {
        delete bridge_;
        bridge_ = nullptr;
    }
    void SetUp() override {
        ASSERT_GT(bridge_->port(), 0) << "no address line: " << bridge_->line() << "\n"
                                      << bridge_->Log();
    }

    // Status and result (or error code) of one call from `origin` to `host`.
    static std::pair<int, std::string> Call(const std::string& method, const nlohmann::json& args,
                                            const std::string& host = "127.0.0.1",
                                            const std::string& origin = kOrigin) {
        httplib::Client client(host, bridge_->port());
        client.set_read_timeout(30, 0);
        const auto r = client.Post("/call", {{"Origin", origin}},
                                   nlohmann::json{{"method", method}, {"args", args}}.dump(),
                                   "application/json");
        if (!r) {
            return {0, "<no answer>"};
        }
        // With exceptions off, a body that is not JSON comes back as a discarded value, which
        // becomes an answer to compare and not a throw.
        const auto j = nlohmann::json::parse(r->body, nullptr, false);
        if (j.is_discarded()) {
            return {r->status, "<not json>"};
        }
        return {r->status, j.contains("result") ? j["result"].get<std::string>()
                                                : j["error"]["code"].get<std::string>()};
    }

    static inline BridgeProcess* bridge_ = nullptr;
};

using Answer = std::pair<int, std::string>;

TEST_F(Wire, AnswersTheControlsResultStringsOnBothAddresses) {
    std::vector<std::string> hosts = {"127.0.0.1"};
    // The second address is asked only if the bridge's first line names it.
    if (bridge_->ipv6()) {
        hosts.push_back("::1");
    }
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        EXPECT_EQ(Call("rf_rd_cardnum", nlohmann::json::array(), host),
                  (Answer{200, "0|1A2B3C4D|"}));
        EXPECT_EQ(Call("rf_rd_bala_mf1", nlohmann::json::array(), host), (Answer{200, "0|1234|"}));
        // The driver returns its first argument as the code, here -5, and writes the four joined
        // by dots; the answer has code and text each followed by a bar. The largest int must come
        // through unchanged.
        EXPECT_EQ(Call("rf_rd_card", {-5, 6, 7, 2147483647}, host),
                  (Answer{200, "-5|-5.6.7.2147483647|"}));
        // Not exported by the echo driver: the control's absent-entry-point result.
        EXPECT_EQ(Call("rf_version", nlohmann::json::array(), host), (Answer{200, "-9001|"}));
        EXPECT_EQ(Call("rf_rd_card", {1, 2, 3}, host), (Answer{400, "wrong_arg_count"}));
        EXPECT_EQ(Call("rf_beep", {"x"}, host), (Answer{400, "wrong_arg_type"}));
        EXPECT_EQ(Call("no_such", nlohmann::json::array(), host), (Answer{400, "unknown_method"}));
    }
}

TEST_F(Wire, RefusesOtherOriginsAndHostsWithoutACall) {
    // Calls of earlier tests are already logged, so the last check searches just the text added
    // after this point.
    const std::string before = bridge_->Log();
    EXPECT_EQ(Call("rf_rd_card", {424242, 0, 0, 0}, "127.0.0.1", "http://evil.example"),
              (Answer{403, "origin_refused"}));
    // Call cannot set a Host header, so this request is built by hand: its origin is the allowed
    // one and its address is local, so the foreign Host alone must get it refused.
    httplib::Client client("127.0.0.1", bridge_->port());
    const auto r = client.Post(
        "/call",
        {{"Origin", kOrigin}, {"Host", "rebind.example:" + std::to_string(bridge_->port())}},
        R"({"method":"rf_rd_card","args":[434343,0,0,0]})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    const std::string log = bridge_->Log();
    EXPECT_NE(log.find("refused: origin http://evil.example"), std::string::npos) << log;
    EXPECT_NE(log.find("refused: Host rebind.example"), std::string::npos) << log;
    EXPECT_EQ(log.substr(before.size()).find("call "), std::string::npos) << log;
}

TEST_F(Wire, KeysNeverReachTheLog) {
    EXPECT_EQ(Call("rf_load_key_look", {"0A0B0C0D", "A1B2C3D4E5F6"}), (Answer{200, "-9001|"}));
    const std::string log = bridge_->Log();
    // Finding the logged call first proves that the log was written, so the two searches for the
    // keys cannot pass on an empty log.
    EXPECT_NE(log.find("call rf_load_key_look from http://127.0.0.1:8080: -9001"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("A1B2C3D4E5F6"), std::string::npos);
    EXPECT_EQ(log.find("0A0B0C0D"), std::string::npos);
}

TEST_F(Wire, EightClientsAtOnceEachGetTheirOwnResults) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&wrong, c] {
            for (int i = 0; i < 20; ++i) {
                // The arguments name the client and the turn: client 3 on turn 7 sends 3, 7, 307,
                // -7 and expects 3|3.7.307.-7| so another caller's answer cannot match.
                const Answer a = Call("rf_rd_card", {c, i, c * 100 + i, -i});
                const std::string expected = std::to_string(c) + "|" + std::to_string(c) + "." +
                                             std::to_string(i) + "." + std::to_string(c * 100 + i) +
                                             "." + std::to_string(-i) + "|";
                if (a != Answer{200, expected}) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// Last: it ends the shared process.
TEST_F(Wire, AnInterruptStopsTheServiceInOrder) {
    // 0 shows that the bridge caught the signal and left by itself; dying from SIGINT would give
    // 128 + 2 = 130. Stop waits for the exit, so the log is searched after the bridge's last
    // write.
    EXPECT_EQ(bridge_->Stop(SIGINT), 0);
    EXPECT_NE(bridge_->Log().find("pavona-bridge: stopping"), std::string::npos);
    httplib::Client client("127.0.0.1", bridge_->port());
    EXPECT_FALSE(client.Post("/call", {{"Origin", kOrigin}}, "{}", "application/json"));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--driver" && i + 1 < argc) {
            gDriverFolder = argv[++i];
        } else if (arg == "--windows-paths") {
            gWindowsPaths = true;
        } else if (arg == "--") {
            gCommand.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    if (gCommand.empty() || gDriverFolder.empty()) {
        std::fprintf(stderr,
                     "usage: bridge_wire_test --driver FOLDER [--windows-paths] -- CMD...\n");
        return 2;
    }
    // Writing to a connection the bridge has closed then fails with an error and does not kill the
    // test program. The setting survives execvp, so the bridge starts with SIGPIPE ignored too.
    signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
