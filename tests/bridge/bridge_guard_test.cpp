// The bounds on a request's head and the connection guard's choices, on a fake clock: which
// connection the cap takes, and when, and the body's own time.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection_guard.h"
#include "head_meter.h"

namespace {

using Clock = ConnectionGuard::Clock;
using std::chrono::milliseconds;

// Feeds `text` to the meter in pieces of `piece` bytes; how many bytes it took.
std::size_t Feed(HeadMeter& meter, const std::string& text, std::size_t piece) {
    std::size_t taken = 0;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::size_t n = std::min(piece, text.size() - at);
        const std::size_t took = meter.Take(text.data() + at, n);
        taken += took;
        if (took < n) {
            break;
        }
    }
    return taken;
}

std::string Lines(std::size_t count, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += std::string(length, 'h') + "\r\n";
    }
    return text;
}

TEST(HeadMeter, TakesAHeadWithinItsBoundsAndStopsAtEitherBound) {
    const std::string request = "POST /call HTTP/1.1\r\nHost: 127.0.0.1:47290\r\n\r\n";
    struct Case {
        const char* what;
        std::string text;
        std::size_t taken;
        bool ended;
        bool overflowed;
    };
    const Case kCases[] = {
        {"a head and its body", request + "{\"method\":\"x\"}", request.size() + 14, true, false},
        {"a line feed alone ends no head", "POST / HTTP/1.1\n\nmore", 21, false, false},
        {"the most lines", Lines(kMaxHeadLines - 1, 10) + "\r\n", kMaxHeadLines * 12 - 10, true,
         false},
        {"one line too many", Lines(kMaxHeadLines, 10) + "\r\n", kMaxHeadLines * 12, false, true},
        {"the most bytes",
         Lines(14, 1090) + std::string(kMaxHeadBytes - 14 * 1092 - 4, 'h') + "\r\n\r\nbody",
         kMaxHeadBytes + 4, true, false},
        {"one byte too many",
         Lines(14, 1090) + std::string(kMaxHeadBytes - 14 * 1092 - 3, 'h') + "\r\n\r\n",
         kMaxHeadBytes, false, true},
        {"one endless line", std::string(kMaxHeadBytes + 10, 'h'), kMaxHeadBytes, false, true},
    };
    for (const Case& c : kCases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            HeadMeter meter;
            EXPECT_EQ(Feed(meter, c.text, piece), c.taken);
            EXPECT_EQ(meter.ended(), c.ended);
            EXPECT_EQ(meter.overflowed(), c.overflowed);
        }
    }
    HeadMeter meter;
    Feed(meter, std::string(kMaxHeadBytes + 1, 'h'), 4096);
    meter.Start();
    EXPECT_EQ(Feed(meter, request, 1), request.size());
    EXPECT_TRUE(meter.ended());
}

// A thread that stands for one served connection: the guard knows connections by their thread.
class Served {
  public:
    Served() : thread_([this] { Loop(); }) {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ours_ = pair[0];
        peer_ = pair[1];
    }
    ~Served() {
        Do([] {});
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        close(ours_);
        close(peer_);
    }
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    // Runs `job` on this connection's thread and waits for it.
    void Do(std::function<void()> job) {
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = std::move(job);
        wake_.notify_all();
        wake_.wait(lock, [this] { return !job_; });
    }
    std::uintptr_t socket() const { return static_cast<std::uintptr_t>(ours_); }
    // Whether the guard has shut the connection down.
    bool shut() const {
        pollfd p{ours_, POLLIN, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
    }
    // The client sends bytes the serving thread has not read.
    void PeerSends() { EXPECT_EQ(write(peer_, "P", 1), 1); }

  private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_; });
            if (job_) {
                job_();
                job_ = nullptr;
                wake_.notify_all();
            } else {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool stop_ = false;
    int ours_ = -1;
    int peer_ = -1;
    std::thread thread_;
};

const Clock::time_point t0 = Clock::now();
const Clock::time_point kNever = Clock::time_point::max();

// A connection served once (its request answered), then waiting again since `since`.
void ServedOnce(ConnectionGuard& g, Served& s, Clock::time_point since) {
    s.Do([&] {
        g.Enter(s.socket(), since);
        g.Receiving(since);
        g.Answering(since);
        g.Waiting(kNever, since);
    });
}

TEST(ConnectionGuard, OverTheCapTakesIdleThenServedThenTricklingNeverYoungOrAnswering) {
    ConnectionGuard g(3, milliseconds(200), milliseconds(400));
    Served keepAlive, neverSent, trickling, inCall, newcomer, later;
    ServedOnce(g, keepAlive, t0);
    neverSent.Do([&] { g.Enter(neverSent.socket(), t0 + milliseconds(50)); });
    trickling.Do([&] {
        g.Enter(trickling.socket(), t0);
        g.Receiving(t0);
    });
    inCall.Do([&] {
        g.Enter(inCall.socket(), t0);
        g.Receiving(t0);
        g.Answering(t0);
        g.InCall();
    });
    // Five for a cap of three: the one that never sent a request goes, then the idle page.
    newcomer.Do([&] { g.Enter(newcomer.socket(), t0 + milliseconds(500)); });
    EXPECT_TRUE(neverSent.shut());
    EXPECT_TRUE(keepAlive.shut());
    EXPECT_FALSE(trickling.shut());
    EXPECT_EQ(g.evicted(), 2u);
    // The newcomer is young: the trickling head goes before it; the call never.
    later.Do([&] { g.Enter(later.socket(), t0 + milliseconds(600)); });
    EXPECT_TRUE(trickling.shut());
    EXPECT_FALSE(newcomer.shut());
    EXPECT_FALSE(inCall.shut());
    EXPECT_FALSE(later.shut());
    EXPECT_EQ(g.evicted(), 3u);
}

TEST(ConnectionGuard, NoConnectionIsTakenWithinTheGraceOrWithItsRequestUnread) {
    ConnectionGuard g(1, milliseconds(200), milliseconds(400));
    Served first, second, third;
    first.Do([&] { g.Enter(first.socket(), t0); });
    second.Do([&] { g.Enter(second.socket(), t0 + milliseconds(150)); });
    EXPECT_FALSE(first.shut());
    EXPECT_EQ(g.evicted(), 0u);
    // Past the grace both may go, but the first one's request has come, unread yet.
    first.PeerSends();
    third.Do([&] { g.Enter(third.socket(), t0 + milliseconds(400)); });
    EXPECT_FALSE(first.shut());
    EXPECT_TRUE(second.shut());
    EXPECT_FALSE(third.shut());
}

TEST(ConnectionGuard, ABodyHasItsOwnShortTimeAndACallNone) {
    ConnectionGuard g(4, milliseconds(200), milliseconds(400));
    Served s;
    Clock::time_point deadline;
    s.Do([&] {
        g.Enter(s.socket(), t0);
        g.Waiting(t0 + milliseconds(4000), t0);
        g.Receiving(t0 + milliseconds(1000));
        g.Answering(t0 + milliseconds(1000));
        deadline = g.Deadline();
    });
    EXPECT_EQ(deadline, t0 + milliseconds(1400));
    // A head that came late keeps the stretch's own end.
    s.Do([&] {
        g.Waiting(t0 + milliseconds(4000), t0);
        g.Answering(t0 + milliseconds(3800));
        deadline = g.Deadline();
    });
    EXPECT_EQ(deadline, t0 + milliseconds(4000));
    s.Do([&] {
        g.InCall();
        deadline = g.Deadline();
    });
    EXPECT_EQ(deadline, kNever);
}

}  // namespace
