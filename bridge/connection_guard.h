// Keeps a listener's connections from starving the service. The HTTP library serves a
// connection on one thread of its pool for as long as the connection lasts, so idle or slowly
// sending clients could hold every thread. The listener serves its connections through
// GuardedConnection (server.cpp), which tells the guard what each connection does:
// - a connection spends at most a set time outside its calls in one stretch, waiting for its
//   next request and receiving it; past that it is closed (an idle keep-alive connection ends
//   earlier, at the keep-alive time);
// - when more connections are served than the cap, one waiting for a request is closed: first
//   those that never brought one, the longest waiting first, then those that did, so the
//   oldest idle ones go first, a page's keep-alive connection last, and a new client is served
//   at once;
// - a connection whose answer refuses its request takes no further request, so a body left
//   unread is never taken for a next request.
// A connection whose request has arrived is never cut for the cap. A socket is shut down by
// another thread only while the thread that serves it has it registered, and that thread closes
// it only after leaving, so a socket number reused by the system is never touched.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

class ConnectionGuard {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ConnectionGuard(std::size_t cap) : cap_(cap) {}

    // The calling thread starts serving the connection `socket` (the platform's socket handle);
    // over the cap, a waiting connection is shut down, in the order above.
    void Enter(std::uintptr_t socket);
    // The calling thread's connection is done; it closes the socket after this.
    void Leave();
    // The calling thread's connection waits for its next request and receives it, until
    // `deadline` (the stretch starts now).
    void Waiting(Clock::time_point deadline);
    // The calling thread's request head has arrived: never shut down for the cap from now on.
    void Answering();
    // The calling thread's request has arrived whole and its call runs: no deadline.
    void InCall();
    // Until when the calling thread's connection may still receive (max: no limit).
    Clock::time_point Deadline() const;
    // The calling thread's connection takes no further request; its answer still goes out.
    void EndAfterAnswer();
    // Whether the calling thread's connection is to take no further request.
    bool Ending() const;
    // Shuts every connection down (the service stops).
    void CloseAll();
    // Counts a connection closed for its deadline.
    void NoteTimedOut();

    // Connections closed so far for their deadline, and to stay within the cap.
    std::size_t timedOut() const;
    std::size_t evicted() const;

  private:
    struct Connection {
        std::uintptr_t socket = 0;
        bool waiting = true;  // for a request or inside one; may be shut down for the cap
        bool shut = false;
        bool served = false;         // a request of it has arrived before
        bool ending = false;         // read and written by its own thread only
        Clock::time_point since;     // when it started waiting
        Clock::time_point deadline;  // read and written by its own thread only
    };

    const std::size_t cap_;
    mutable std::mutex mutex_;
    std::map<std::thread::id, Connection> connections_;
    std::size_t timedOut_ = 0;
    std::size_t evicted_ = 0;
};

// Shuts a socket down in both directions: whoever waits on it sees its end at once.
void ShutSocket(std::uintptr_t socket);
