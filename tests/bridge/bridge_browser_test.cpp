// A real browser: headless Chromium opens a page from an allowed origin on loopback that reads
// the card number and the purse from rfsim through pavona.js, the bridge and our driver library
// for the control; the same page from an origin not on the list gets nothing, the service logs
// no call and the simulated reader sees no frame.
//
// The bridge runs in this process with libRFDLL32.so; the simulator's line is COM22 (port index
// 21). Chromium is found through $RF_CHROMIUM or on PATH; it runs without its sandbox only when
// this test runs as root (Chromium refuses to start otherwise).
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "card_service.h"
#include "file_text.h"
#include "handling.h"
#include "rfsim_process.h"
#include "server.h"

namespace {

using rftest::read_file;

std::string FindChromium() {
    if (const char* set = std::getenv("RF_CHROMIUM")) {
        return set;
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            const std::string candidate = dir + "/" + name;
            if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
    }
    return {};
}

// A page server on its own loopback port: the page, pavona.js, and /report where the page
// posts what it got.
class PageServer {
  public:
    PageServer(const std::string& page) {
        server_.Get("/page.html", [page](const httplib::Request&, httplib::Response& res) {
            res.set_content(page, "text/html; charset=utf-8");
        });
        server_.Get("/pavona.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(read_file(RF_PAVONA_JS), "text/javascript");
        });
        server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                report_ = req.body;
            }
            reported_.notify_all();
            res.set_content("{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url() const { return origin() + "/page.html"; }

    // The page's report, or "" when none came in time.
    std::string WaitForReport(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        reported_.wait_for(lock, limit, [this] { return !report_.empty(); });
        return report_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable reported_;
    std::string report_;
};

// Headless Chromium on one address, in a process group of its own, ended with it.
class Browser {
  public:
    Browser(const std::string& chromium, const std::string& url) {
        profile_ = std::filesystem::temp_directory_path() /
                   ("pavona-browser-" + std::to_string(getpid()) + "-" + std::to_string(++count_));
        std::filesystem::create_directories(profile_);
        std::vector<std::string> args = {chromium,
                                         "--headless",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-extensions",
                                         "--user-data-dir=" + profile_.string()};
        if (geteuid() == 0) {
            args.push_back("--no-sandbox");
        }
        args.push_back(url);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            const std::string log = (profile_ / "chromium.log").string();
            FILE* out = std::fopen(log.c_str(), "w");
            if (out != nullptr) {
                dup2(fileno(out), 1);
                dup2(fileno(out), 2);
            }
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Browser() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            kill(-pid_, SIGKILL);  // any helper left in its group
        }
        std::error_code ignored;
        std::filesystem::remove_all(profile_, ignored);
    }
    bool started() const { return pid_ > 0; }

  private:
    static inline int count_ = 0;
    pid_t pid_ = -1;
    std::filesystem::path profile_;
};

constexpr const char* kCard = "5A6B7C8D";
constexpr int kPortIndex = 21;  // COM22
const char kBalance[] = "000003E8";

// The page: link on the port its address names, find the card, read its number and the purse,
// end the link; it reports what came back or why not.
const char kPage[] = R"(<!doctype html><meta charset="utf-8"><title>card</title>
<script src="/pavona.js"></script>
<script>
(async () => {
  const out = {};
  try {
    const query = new URLSearchParams(location.search);
    const card = await Pavona.connect({port: Number(query.get("port"))});
    out.link = await card.rf_link_com(query.get("com"));
    out.card = await card.rf_card();
    out.cardnum = await card.rf_rd_cardnum();
    out.purse = await card.rf_rd_bala_mf1();
    out.unlink = await card.rf_unlink_com();
  } catch (e) {
    out.error = (e.code || e.name) + ": " + e.message;
  }
  await fetch("/report", {method: "POST", body: JSON.stringify(out)});
})();
</script>)";

// Request frames the simulator traced ("rfsim <seconds> > 80 ...", host to reader).
int FramesIn(const std::string& trace) {
    int n = 0;
    std::stringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        n += line.rfind("rfsim ", 0) == 0 && line.find(" > 80 ") != std::string::npos ? 1 : 0;
    }
    return n;
}

class BrowserTest : public ::testing::Test {
  protected:
    BrowserTest() : card_(PathString(RF_BRIDGE_DRIVERS "/rfdll32")), chromium_(FindChromium()) {}

    void SetUp() override {
        ASSERT_FALSE(chromium_.empty()) << "no chromium on PATH (scripts/setup.sh installs it)";
        ASSERT_TRUE(sim_.start({"--uid", kCard, "--trace"}));
        ASSERT_FALSE(sim_.path().empty()) << sim_.errors();
        setenv(("SKERRICK_COM" + std::to_string(kPortIndex + 1)).c_str(), sim_.path().c_str(), 1);
        config_.origins = {{allowed_.origin(), false}};
        server_ = std::make_unique<BridgeServer>(config_, card_, [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(line);
        });
        std::string error;
        ASSERT_TRUE(server_->Start(0, error)) << error;
        // The purse the page will read, written beforehand through the service's own path.
        for (const auto& [method, args] : std::vector<std::pair<const char*, nlohmann::json>>{
                 {"rf_link_com", {kPortIndex}},
                 {"rf_card", nlohmann::json::array()},
                 {"rf_wr_bala_mf1", {kBalance}},
                 {"rf_unlink_com", nlohmann::json::array()}}) {
            ASSERT_EQ(Direct(method, args), "0|") << method << "\n" << sim_.errors();
        }
        log_.clear();
    }
    void TearDown() override {
        server_.reset();
        sim_.stop();
    }

    // One call as the service makes it, for the test's own preparations.
    std::string Direct(const char* method, const nlohmann::json& args) {
        RequestHead head;
        head.method = "POST";
        head.path = "/call";
        head.hosts = {"127.0.0.1:" + std::to_string(server_->port())};
        head.origins = {allowed_.origin()};
        const Reply r = Handle(config_, server_->port(), head,
                               nlohmann::json{{"method", method}, {"args", args}}.dump(),
                               [this](const BridgeMethod& m, CallArgs a) {
                                   return card_.Call(m, std::move(a), allowed_.origin());
                               });
        return nlohmann::json::parse(r.body).value("result", r.body);
    }

    // Opens the page of `pages` and waits for its report.
    nlohmann::json Visit(PageServer& pages) {
        Browser browser(chromium_, pages.url() + "?port=" + std::to_string(server_->port()) +
                                       "&com=" + std::to_string(kPortIndex));
        EXPECT_TRUE(browser.started());
        const std::string report = pages.WaitForReport(std::chrono::seconds(60));
        EXPECT_FALSE(report.empty()) << "the page reported nothing";
        return nlohmann::json::parse(report.empty() ? "{}" : report);
    }

    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return log_;
    }

    rfsim_test::RfsimProcess sim_;
    CardService card_;
    std::string chromium_;
    PageServer allowed_{kPage};
    BridgeConfig config_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    std::unique_ptr<BridgeServer> server_;
};

TEST_F(BrowserTest, APageFromAnAllowedOriginReadsTheCardNumberAndThePurseFromTheSimulator) {
    const int framesBefore = FramesIn(sim_.errors());
    const nlohmann::json report = Visit(allowed_);
    EXPECT_EQ(report.value("link", "<none>"), "0|") << report.dump();
    EXPECT_EQ(report.value("card", "<none>"), "0|") << report.dump();
    EXPECT_EQ(report.value("cardnum", "<none>"), std::string("0|") + kCard + "|") << report.dump();
    EXPECT_EQ(report.value("purse", "<none>").rfind(std::string("0|") + kBalance, 0), 0u)
        << report.dump();
    EXPECT_EQ(report.value("unlink", "<none>"), "0|") << report.dump();
    EXPECT_GT(FramesIn(sim_.errors()), framesBefore);

    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[2], "call rf_rd_cardnum from " + allowed_.origin() + ": 0 (success)");
}

TEST_F(BrowserTest, TheSamePageFromAnotherOriginGetsNothingAndNoCallIsMade) {
    PageServer other(kPage);
    const int framesBefore = FramesIn(sim_.errors());
    const nlohmann::json report = Visit(other);
    for (const char* key : {"link", "card", "cardnum", "purse", "unlink"}) {
        EXPECT_FALSE(report.contains(key)) << report.dump();
    }
    EXPECT_EQ(report.value("error", "").rfind("unreachable:", 0), 0u) << report.dump();

    EXPECT_EQ(FramesIn(sim_.errors()), framesBefore);
    const std::vector<std::string> log = Log();
    ASSERT_FALSE(log.empty());
    for (const std::string& line : log) {
        EXPECT_EQ(line, "refused: origin " + other.origin());
    }
}

}  // namespace
