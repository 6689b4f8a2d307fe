/*
 * Each connection is an entry in a map keyed by the id of the thread that serves it, so a thread
 * reports on its own connection without a handle. Enter adds the entry, the calls that follow move
 * it between waiting and answering, and Leave erases it. One mutex covers the map and the
 * counters. A call from a thread with no entry changes nothing.
 */
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "connection_guard.h"

void ShutSocket(std::uintptr_t socket) {
#ifdef _WIN32
    shutdown(static_cast<SOCKET>(socket), SD_BOTH);
#else
    shutdown(static_cast<int>(socket), SHUT_RDWR);
#endif
}

void ConnectionGuard::Enter(std::uintptr_t socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    Connection& mine = connections_[std::this_thread::get_id()];
    // A new connection counts as waiting and never served, with no deadline until Waiting sets
    // one.
    mine = Connection{socket, true, false, false, false, now, Clock::time_point::max()};
    std::size_t open = 0;
    for (const auto& [thread, c] : connections_) {
        // A shut connection stays in the map until its thread leaves; counting it would cost a
        // second connection its place.
        open += c.shut ? 0 : 1;
    }
    if (open <= cap_) {
        return;
    }
    // The one to go, in the order of the header.
    Connection* oldest = nullptr;
    for (auto& [thread, c] : connections_) {
        if (&c == &mine || !c.waiting || c.shut) {
            continue;
        }
        // False sorts before true, so a connection never served goes before a served one even if
        // that has waited longer; between equals the earlier `since` goes.
        if (oldest == nullptr || c.served < oldest->served ||
            (c.served == oldest->served && c.since < oldest->since)) {
            oldest = &c;
        }
    }
    // When no other connection is waiting, nothing is shut and the number stays over the cap for
    // now.
    if (oldest != nullptr) {
        ShutSocket(oldest->socket);
        oldest->shut = true;
        ++evicted_;
    }
}

void ConnectionGuard::Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(std::this_thread::get_id());
}

void ConnectionGuard::Waiting(Clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(std::this_thread::get_id());
    if (it != connections_.end()) {
        it->second.waiting = true;
        it->second.since = Clock::now();
        it->second.deadline = deadline;
    }
}

void ConnectionGuard::Answering() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(std::this_thread::get_id());
    if (it != connections_.end()) {
        // The deadline is left as it is, so the rest of the request is still bound by it until
        // InCall lifts it.
        it->second.waiting = false;
        it->second.served = true;
    }
}

void ConnectionGuard::InCall() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(std::this_thread::get_id());
    if (it != connections_.end()) {
        it->second.waiting = false;
        it->second.deadline = Clock::time_point::max();
    }
}

ConnectionGuard::Clock::time_point ConnectionGuard::Deadline() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(std::this_thread::get_id());
    return it != connections_.end() ? it->second.deadline : Clock::time_point::max();
}

void ConnectionGuard::EndAfterAnswer() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(std::this_thread::get_id());
    if (it != connections_.end()) {
        it->second.ending = true;
    }
}

bool ConnectionGuard::Ending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(std::this_thread::get_id());
    return it != connections_.end() && it->second.ending;
}

void ConnectionGuard::CloseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [thread, c] : connections_) {
        // Those already shut for the cap are skipped; the entries stay for their own threads to
        // erase.
        if (!c.shut) {
            ShutSocket(c.socket);
            c.shut = true;
        }
    }
}

void ConnectionGuard::NoteTimedOut() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++timedOut_;
}

std::size_t ConnectionGuard::timedOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timedOut_;
}

std::size_t ConnectionGuard::evicted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return evicted_;
}
