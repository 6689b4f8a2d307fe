// One thread that runs jobs one at a time in the order they were posted. The driver keeps one
// process-wide state and takes no locks, so every call into it goes through here; it also keeps
// the control object on one thread for its whole life, as its apartment would.
//
// A call handed over and waited for would cost two thread wake-ups (the queue's thread, then the
// caller), each far longer than a call of the driver that needs no card. So both sides wait a
// little before they sleep: the queue's thread looks for a next job for a short while after each
// one, and a caller whose call is next looks for its result for a short while before it sleeps. A
// page's calls follow each other closely, so they find the thread awake and are answered awake; an
// idle queue sleeps after that short while, and a call that waits for the card sleeps as before.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CallQueue {
  public:
    // How long the queue's thread looks for a next job, and a caller for its result, before
    // sleeping.
    static constexpr std::chrono::microseconds kIdleSpin{250};
    static constexpr std::chrono::microseconds kWaitSpin{100};

    CallQueue();
    // Runs the jobs still queued, then stops the thread.
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Queues `job` behind every job posted before it.
    void Post(std::function<void()> job);
    // Posts `job` and waits until it has run.
    void Run(std::function<void()> job);
    // Times the queue's thread was woken from sleep for a job (not found awake).
    std::size_t wakeups() const { return wakeups_.load(std::memory_order_relaxed); }

  private:
    // Post; whether no job waited before this one.
    bool Queue(std::function<void()> job);
    void Serve();
    // Waits (awake for at most kIdleSpin, then asleep) until a job is queued or the queue
    // stops; with `lock` held on return.
    void AwaitJob(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::atomic<std::size_t> queued_{0};  // jobs_.size(), read without the lock while awake
    bool sleeping_ = false;               // the thread waits on wake_; under mutex_
    bool stopping_ = false;
    std::atomic<std::size_t> wakeups_{0};
    std::thread thread_;
};
