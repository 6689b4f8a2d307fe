// One thread that runs jobs one at a time in the order they were posted. The driver keeps one
// process-wide state and takes no locks, so every call into it goes through here; it also keeps
// the control object on one thread for its whole life, as its apartment would.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CallQueue {
  public:
    CallQueue();
    // Runs the jobs still queued, then stops the thread.
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Queues `job` behind every job posted before it.
    void Post(std::function<void()> job);
    // Posts `job` and waits until it has run.
    void Run(std::function<void()> job);

  private:
    void Serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};
