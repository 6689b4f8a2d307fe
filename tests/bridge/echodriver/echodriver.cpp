// A stand-in for "RFDLL32.dll" for the bridge's concurrency tests: rf_rd_card writes its four
// integers back as "cmd.addrh.addrl.len" and returns cmd, so each caller can tell its own
// result; it counts its calls and notices two calls inside it at once or calls from more than
// one thread. With addrh 1000 it stays `len` milliseconds, so calls can be made to queue behind
// it; it keeps the order of the first cmd values it saw. rf_rd_cardnum and rf_rd_bala_mf1 give a
// fixed card number and purse. For the session tests it keeps state as a driver does: the port
// rf_link_com opened (until rf_unlink_com) and the key rf_load_key loaded, which rf_rd_cardc
// shows as "port:key" ("-" for no port); a fresh load of the library has neither.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#ifdef _WIN32
#define ECHO_EXPORT extern "C" __declspec(dllexport)
#define ECHO_API __stdcall
#else
#define ECHO_EXPORT extern "C" __attribute__((visibility("default")))
#define ECHO_API
#endif

namespace {

std::atomic<int> gInside{0};
std::atomic<int> gCalls{0};
std::atomic<int> gOverlaps{0};
std::atomic<int> gThreadChanges{0};
std::thread::id gThread;
std::atomic<bool> gHaveThread{false};
constexpr int kOrderSize = 64;
int gOrder[kOrderSize];
std::atomic<int> gOrderCount{0};

// Marks one call: entered, then left when it goes.
class Visit {
  public:
    Visit() {
        if (gInside.fetch_add(1) != 0) {
            gOverlaps.fetch_add(1);
        }
        const std::thread::id me = std::this_thread::get_id();
        if (!gHaveThread.exchange(true)) {
            gThread = me;
        } else if (gThread != me) {
            gThreadChanges.fetch_add(1);
        }
        gCalls.fetch_add(1);
    }
    ~Visit() { gInside.fetch_sub(1); }
};

int gPort = -1;
char gKey[30] = {};

}  // namespace

ECHO_EXPORT int ECHO_API rf_link_com(int port) {
    Visit visit;
    gPort = port;
    return 0;
}

ECHO_EXPORT int ECHO_API rf_unlink_com() {
    Visit visit;
    gPort = -1;
    return 0;
}

ECHO_EXPORT int ECHO_API rf_load_key(int, const char* key) {
    Visit visit;
    std::snprintf(gKey, sizeof gKey, "%s", key);
    return 0;
}

ECHO_EXPORT int ECHO_API rf_rd_cardc(int, int, int, int, char* out60) {
    Visit visit;
    if (gPort < 0) {
        std::snprintf(out60, 60, "-:%s", gKey);
    } else {
        std::snprintf(out60, 60, "%d:%s", gPort, gKey);
    }
    return 0;
}

ECHO_EXPORT int ECHO_API rf_rd_card(int cmd, int addrh, int addrl, int len, char* out60) {
    Visit visit;
    const int at = gOrderCount.fetch_add(1);
    if (at < kOrderSize) {
        gOrder[at] = cmd;
    }
    // Long enough that a second call arriving meanwhile would be caught inside.
    std::this_thread::sleep_for(addrh == 1000 ? std::chrono::microseconds(len * 1000)
                                              : std::chrono::microseconds(200));
    std::snprintf(out60, 60, "%d.%d.%d.%d", cmd, addrh, addrl, len);
    return cmd;
}

ECHO_EXPORT int ECHO_API rf_rd_cardnum(char* out30) {
    Visit visit;
    std::strcpy(out30, "1A2B3C4D");
    return 0;
}

ECHO_EXPORT int ECHO_API rf_rd_bala_mf1(char* out60) {
    Visit visit;
    std::strcpy(out60, "1234");
    return 0;
}

ECHO_EXPORT int echo_calls() {
    return gCalls.load();
}
ECHO_EXPORT int echo_overlaps() {
    return gOverlaps.load();
}
ECHO_EXPORT int echo_thread_changes() {
    return gThreadChanges.load();
}
// The cmd of the `index`-th call of rf_rd_card, or -1.
ECHO_EXPORT int echo_order(int index) {
    return index >= 0 && index < kOrderSize && index < gOrderCount.load() ? gOrder[index] : -1;
}
