/*
 * Jobs pass from the calling threads to the one serving thread through a deque guarded by a mutex,
 * and a condition variable wakes that thread for a job or the stop flag.
 */
#include "call_queue.h"

#include <future>

CallQueue::CallQueue() : thread_([this] { Serve(); }) {}

CallQueue::~CallQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CallQueue::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

// Must not be called from inside a job: the serving thread would then wait for itself.
void CallQueue::Run(std::function<void()> job) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    Post([&job, &done] {
        job();
        done.set_value();
    });
    finished.wait();
}

void CallQueue::Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // The lock is dropped while the job runs, so other threads can post meanwhile.
        lock.unlock();
        job();
        lock.lock();
    }
}
