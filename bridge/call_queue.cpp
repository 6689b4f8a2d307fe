#include "call_queue.h"

namespace {

using Clock = std::chrono::steady_clock;

// One turn of a wait that stays awake. Yielding, not spinning in place: on a busy machine the
// thread being waited for may want this very processor.
inline void Pause() {
    std::this_thread::yield();
}

// Calls `ready` until it holds or `most` has passed; whether it held.
template <typename Ready>
bool AwakeUntil(Ready ready, std::chrono::microseconds most) {
    const Clock::time_point until = Clock::now() + most;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) {
                return true;
            }
            Pause();
        }
        if (Clock::now() >= until) {
            return ready();
        }
    }
}

// The caller's side of one call: its result comes while it looks, or wakes it.
struct Completion {
    enum State : int { kRunning, kAsleep, kDone };
    std::atomic<int> state{kRunning};
    std::mutex mutex;
    std::condition_variable done;

    void Finish() {
        int running = kRunning;
        if (state.compare_exchange_strong(running, kDone, std::memory_order_acq_rel)) {
            return;  // the caller is awake and sees it
        }
        // Asleep: done under its lock, so the caller cannot see it, return and take this record
        // with it before the notification is out.
        std::lock_guard<std::mutex> lock(mutex);
        state.store(kDone, std::memory_order_release);
        done.notify_one();
    }
    // `next`: no job waits before this one, so its result comes soon unless it waits for the
    // card; a caller further back sleeps at once.
    void Wait(bool next) {
        const auto finished = [this] { return state.load(std::memory_order_acquire) == kDone; };
        if (next && AwakeUntil(finished, CallQueue::kWaitSpin)) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        int running = kRunning;
        if (state.compare_exchange_strong(running, kAsleep, std::memory_order_acq_rel)) {
            done.wait(lock, finished);
        }
    }
};

}  // namespace

CallQueue::CallQueue() : thread_([this] { Serve(); }) {}

CallQueue::~CallQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queued_.fetch_add(1, std::memory_order_release);  // ends an awake wait, like a job
    }
    wake_.notify_one();
    thread_.join();
}

void CallQueue::Post(std::function<void()> job) {
    Queue(std::move(job));
}

bool CallQueue::Queue(std::function<void()> job) {
    bool asleep = false;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        first = jobs_.empty();
        jobs_.push_back(std::move(job));
        queued_.fetch_add(1, std::memory_order_release);
        asleep = sleeping_;
    }
    if (asleep) {
        wake_.notify_one();
    }
    return first;
}

void CallQueue::Run(std::function<void()> job) {
    Completion completion;
    const bool next = Queue([&job, &completion] {
        job();
        completion.Finish();
    });
    completion.Wait(next);
}

void CallQueue::AwaitJob(std::unique_lock<std::mutex>& lock) {
    if (!jobs_.empty() || stopping_) {
        return;
    }
    lock.unlock();
    AwakeUntil([this] { return queued_.load(std::memory_order_acquire) != 0; }, kIdleSpin);
    lock.lock();
    if (!jobs_.empty() || stopping_) {
        return;
    }
    sleeping_ = true;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    sleeping_ = false;
    wakeups_.fetch_add(1, std::memory_order_relaxed);
}

void CallQueue::Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        AwaitJob(lock);
        if (jobs_.empty()) {
            return;  // stopping, every job run
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        queued_.fetch_sub(1, std::memory_order_relaxed);
        lock.unlock();
        job();
        lock.lock();
    }
}
