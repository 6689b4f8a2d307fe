// Benchmark of the bridge (a program to run by hand from the bench preset, not a test): calls
// per second through the service from one client and from eight at once, over the recording
// test driver so no card timing is measured, and the latency one call gains over a direct call
// into the control's core. The direct call is also set beside a call of the driver's own entry
// point, which is all the core adds its conversions and result string to. The floor of the
// service is a bare loopback round trip measured in the same run with the same client and HTTP
// library: a server whose handler answers at once; the service's rate and latency are given as
// ratios to it.
//
//   bridge_bench [seconds per measurement, default 2]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "card_service.h"
#include "loaded_library.h"
#include "methods.h"
#include "rfcard.h"
#include "server.h"

namespace {

using Clock = std::chrono::steady_clock;
const char kOrigin[] = "http://127.0.0.1:8080";
const char kBody[] = R"({"method":"rf_rd_cardnum","args":[]})";

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Mean microseconds per call of `call`, called for about `seconds`.
template <typename F>
double MicrosPerCall(double seconds, F call) {
    long calls = 0;
    const auto start = Clock::now();
    while (Seconds(Clock::now() - start) < seconds) {
        for (int i = 0; i < 1000; ++i) {
            call();
        }
        calls += 1000;
    }
    return Seconds(Clock::now() - start) * 1e6 / static_cast<double>(calls);
}

struct Direct {
    double core = 0;   // CRfCard::rf_rd_cardnum, result string included
    double entry = 0;  // the driver's rf_rd_cardnum alone
};

Direct DirectMicros(double seconds) {
    CRfCard card(PathString(RF_CONTROL_DRIVERS "/full"));
    Direct d;
    d.core = MicrosPerCall(seconds, [&card] {
        BSTR r = nullptr;
        card.rf_rd_cardnum(&r);
        SysFreeString(r);
    });
    {  // the driver the control loaded, let go before the control lets it go
        const auto driver =
            rftest::LoadedLibrary::if_loaded(RF_CONTROL_DRIVERS "/full/libRFDLL32.so");
        const auto entry = driver.find<int (*)(char*)>("rf_rd_cardnum");
        if (entry != nullptr) {
            d.entry = MicrosPerCall(seconds, [entry] {
                char out[30] = {};
                entry(out);
            });
        }
    }
    card.FinalRelease();
    return d;
}

struct Run {
    long calls = 0;
    long failed = 0;
    std::vector<double> latencies;  // microseconds, one client's
};

// `clients` keep-alive clients calling as fast as answers come, for `seconds`.
std::vector<Run> Through(int port, int clients, double seconds) {
    std::vector<Run> runs(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Run& run = runs[static_cast<std::size_t>(c)];
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);  // as browsers do
            const httplib::Headers headers = {{"Origin", kOrigin}};
            while (Clock::now() < end) {
                const auto t0 = Clock::now();
                const auto r = client.Post("/call", headers, kBody, "application/json");
                run.latencies.push_back(Seconds(Clock::now() - t0) * 1e6);
                if (r && r->status == 200) {
                    ++run.calls;
                } else {
                    ++run.failed;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    return runs;
}

// Calls handed to the one calling thread directly (no HTTP) from `threads` threads at once, for
// `seconds`: what that thread can take, its queue's hand-over included.
double QueueCallsPerSecond(CardService& card, int threads, double seconds) {
    const BridgeMethod* method = FindMethod("rf_rd_cardnum");
    std::atomic<long> calls{0};
    std::vector<std::thread> callers;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&] {
            long mine = 0;
            while (Clock::now() < end) {
                card.Call(*method, CallArgs{}, kOrigin);
                ++mine;
            }
            calls += mine;
        });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    return static_cast<double>(calls.load()) / seconds;
}

// A loopback HTTP server of the same library whose handler answers at once, with the service's
// socket settings: the floor under any service of this kind.
class BareServer {
  public:
    BareServer() {
        server_.set_tcp_nodelay(true);
        server_.set_keep_alive_max_count(1000);
        server_.Post("/call", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"result":"0|1A2B3C4D|"})", "application/json; charset=utf-8");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~BareServer() {
        server_.stop();
        thread_.join();
    }
    BareServer(const BareServer&) = delete;
    BareServer& operator=(const BareServer&) = delete;
    int port() const { return port_; }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Calls and latencies gathered over one or more stretches of measuring.
struct Tally {
    long calls = 0;
    long failed = 0;
    double seconds = 0;
    std::vector<double> latencies;  // microseconds

    void Add(int port, int clients, double stretch) {
        for (const Run& r : Through(port, clients, stretch)) {
            calls += r.calls;
            failed += r.failed;
            latencies.insert(latencies.end(), r.latencies.begin(), r.latencies.end());
        }
        seconds += stretch;
    }
    double rate() const { return seconds > 0 ? static_cast<double>(calls) / seconds : 0; }
    double p50() const { return Percentile(latencies, 0.5); }
    double p99() const { return Percentile(latencies, 0.99); }
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const Direct d = DirectMicros(seconds);
    const double direct = d.core;
    std::printf("direct call into the core:        %8.2f us per call (goal at most 5 us)\n",
                direct);
    std::printf(
        "the driver's entry point alone:   %8.3f us per call; the core takes %.1f times it\n",
        d.entry, d.entry > 0 ? direct / d.entry : 0.0);

    CardService card(PathString(RF_CONTROL_DRIVERS "/full"));
    for (int threads : {1, 8}) {
        std::printf("the calling thread alone, %d caller%s: %8.0f calls/s (no HTTP)\n", threads,
                    threads == 1 ? " " : "s", QueueCallsPerSecond(card, threads, seconds / 2));
    }
    BridgeConfig config;
    config.origins = {{kOrigin, false}};
    BridgeServer server(config, card, nullptr);
    std::string error;
    if (!server.Start(0, error)) {
        std::fprintf(stderr, "bridge_bench: %s\n", error.c_str());
        return 1;
    }
    // Warm-up: connections, thread pools, the driver's first calls.
    Through(server.port(), 1, 0.2);
    // The floor and the service in turns, so that a change in the machine's load meets both.
    Tally bare;
    Tally one;
    {
        BareServer floor;
        Through(floor.port(), 1, 0.2);
        constexpr int kTurns = 10;
        for (int turn = 0; turn < kTurns; ++turn) {
            bare.Add(floor.port(), 1, seconds / kTurns);
            one.Add(server.port(), 1, seconds / kTurns);
        }
    }
    std::printf(
        "bare HTTP round trip, 1 client : %8.0f calls/s  latency p50 %.1f us, p99 %.1f us\n",
        bare.rate(), bare.p50(), bare.p99());
    Tally eight;
    eight.Add(server.port(), 8, seconds);
    for (const Tally* t : {&one, &eight}) {
        const bool single = t == &one;
        std::printf(
            "through the service, %d client%s: %8.0f calls/s  latency p50 %.1f us, p99 %.1f us"
            "%s\n",
            single ? 1 : 8, single ? " " : "s", t->rate(), t->p50(), t->p99(),
            t->failed != 0 ? "  (some calls failed)" : "");
        if (single) {
            std::printf(
                "added latency of one call:        %8.1f us (p50 through the service "
                "less a direct call)\n",
                t->p50() - direct);
            std::printf(
                "/ the bare round trip, 1 client : latency p50 %.2f (goal at most 1.5), "
                "calls/s %.2f (goal at least 0.66)\n",
                bare.p50() > 0 ? t->p50() / bare.p50() : 0.0,
                bare.rate() > 0 ? t->rate() / bare.rate() : 0.0);
        }
    }
    server.Stop();
    return 0;
}
