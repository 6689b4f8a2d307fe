// Keeps a listener's connections from starving the service. The HTTP library serves a
// connection on one thread of its pool for as long as the connection lasts, so idle or slowly
// sending clients could hold every thread. The listener serves its connections through
// GuardedConnection (server.cpp), which tells the guard what each connection does:
// - a connection spends at most a set time outside its calls in one stretch, waiting for its
//   next request and receiving it; past that it is closed (an idle keep-alive connection ends
//   earlier, at the keep-alive time);
// - once its head has arrived, a request's body has a short time of its own, so that clients that
//   send a head and then nothing hold no thread for long;
// - when more connections are served than the cap, those that have waited for a request longer
//   than a grace period are closed: first those that never brought one, then those that did,
//   the longest waiting first within each, and only then a request whose head has been arriving
//   for longer than the grace period (a client that sends it byte by byte). So the oldest idle
//   ones go first, a page's keep-alive connection last, a new client is served at once and is
//   never itself taken while its first request is on its way;
// - a connection whose answer refuses its request takes no further request, so a body left
//   unread is never taken for a next request.
// A connection whose request head has arrived is never cut for the cap. A socket is shut down by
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

    // `grace`: how long a connection waits before the cap may take it; `body`: the time a
    // request's body has after its head.
    ConnectionGuard(std::size_t cap, Clock::duration grace, Clock::duration body)
        : cap_(cap), grace_(grace), body_(body) {}

    // The calling thread starts serving the connection `socket` (the platform's socket handle);
    // over the cap, waiting connections are shut down, in the order above.
    void Enter(std::uintptr_t socket, Clock::time_point now = Clock::now());
    // The calling thread's connection is done; it closes the socket after this.
    void Leave();
    // The calling thread's connection waits for its next request and receives it, until
    // `deadline` (the stretch starts now).
    void Waiting(Clock::time_point deadline, Clock::time_point now = Clock::now());
    // The first bytes of the calling thread's next request have arrived.
    void Receiving(Clock::time_point now = Clock::now());
    // The calling thread's request head has arrived: never shut down for the cap from now on;
    // its body must come within the body time (and the deadline).
    void Answering(Clock::time_point now = Clock::now());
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
    // Counts the calling thread's connection as closed for its deadline.
    void NoteTimedOut();
    // The calling thread's request head was cut at its bound (head_meter.h), and whether it was;
    // whether its request was cut for its deadline.
    void NoteHeadTooLarge();
    bool HeadTooLarge() const;
    bool CutForTime() const;

    // Connections closed so far for their deadline, and to stay within the cap.
    std::size_t timedOut() const;
    std::size_t evicted() const;

  private:
    // What a connection does, in the order the cap takes them (Answering last: never taken).
    enum class Phase { Waiting, Receiving, Answering };
    struct Connection {
        std::uintptr_t socket = 0;
        Phase phase = Phase::Waiting;
        bool shut = false;
        bool served = false;         // a request of it has arrived before
        bool ending = false;         // read and written by its own thread only
        bool headTooLarge = false;   // read and written by its own thread only
        bool cutForTime = false;     // read and written by its own thread only
        Clock::time_point since;     // when its phase began
        Clock::time_point deadline;  // read and written by its own thread only
    };
    // The next connection the cap takes at `now`, or null.
    Connection* Victim(Clock::time_point now);

    const std::size_t cap_;
    const Clock::duration grace_;
    const Clock::duration body_;
    mutable std::mutex mutex_;
    std::map<std::thread::id, Connection> connections_;
    std::size_t timedOut_ = 0;
    std::size_t evicted_ = 0;
};

// Shuts a socket down in both directions: whoever waits on it sees its end at once.
void ShutSocket(std::uintptr_t socket);
