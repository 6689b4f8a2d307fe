#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#endif

#include "connection_guard.h"

#include <algorithm>

void ShutSocket(std::uintptr_t socket) {
#ifdef _WIN32
    shutdown(static_cast<SOCKET>(socket), SD_BOTH);
#else
    shutdown(static_cast<int>(socket), SHUT_RDWR);
#endif
}

namespace {

// Whether bytes wait on `socket`: a request its thread has not seen yet.
bool HasInput(std::uintptr_t socket) {
#ifdef _WIN32
    WSAPOLLFD p{static_cast<SOCKET>(socket), POLLIN, 0};
    return WSAPoll(&p, 1, 0) > 0;
#else
    pollfd p{static_cast<int>(socket), POLLIN, 0};
    return poll(&p, 1, 0) > 0;
#endif
}

}  // namespace

ConnectionGuard::Connection* ConnectionGuard::Victim(Clock::time_point now) {
    // The rank of a connection the cap may take (lower goes first), or none.
    const auto rank = [this, now](const Connection& c) {
        if (c.shut || c.phase == Phase::Answering || now - c.since < grace_) {
            return 3;
        }
        if (c.phase == Phase::Receiving) {
            return 2;
        }
        if (HasInput(c.socket)) {
            return 3;  // its request has come; its thread is about to read it
        }
        return c.served ? 1 : 0;
    };
    Connection* victim = nullptr;
    int best = 3;
    for (auto& [thread, c] : connections_) {
        const int r = rank(c);
        if (r < best || (r == best && victim != nullptr && r < 3 && c.since < victim->since)) {
            victim = &c;
            best = r;
        }
    }
    return victim;
}

void ConnectionGuard::Enter(std::uintptr_t socket, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    Connection& mine = connections_[std::this_thread::get_id()];
    mine = Connection{};
    mine.socket = socket;
    mine.since = now;
    mine.deadline = Clock::time_point::max();
    std::size_t open = 0;
    for (const auto& [thread, c] : connections_) {
        open += c.shut ? 0 : 1;
    }
    for (; open > cap_; --open) {
        Connection* victim = Victim(now);
        if (victim == nullptr) {
            return;  // all too young or answering: over the cap for now, on the spare threads
        }
        ShutSocket(victim->socket);
        victim->shut = true;
        ++evicted_;
    }
}

void ConnectionGuard::Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(std::this_thread::get_id());
}

void ConnectionGuard::Waiting(Clock::time_point deadline, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(std::this_thread::get_id());
    if (it != connections_.end()) {
        it->second.phase = Phase::Waiting;
        it->second.since = now;
        it->second.deadline = deadline;
    }
}

void ConnectionGuard::Receiving(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(std::this_thread::get_id());
    if (it != connections_.end()) {
        it->second.phase = Phase::Receiving;
        it->second.since = now;
    }
}

void ConnectionGuard::Answering(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(std::this_thread::get_id());
    if (it != connections_.end()) {
        Connection& c = it->second;
        c.phase = Phase::Answering;
        c.served = true;
        c.deadline = std::min(c.deadline, now + body_);
    }
}

void ConnectionGuard::InCall() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(std::this_thread::get_id());
    if (it != connections_.end()) {
        it->second.phase = Phase::Answering;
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
    const auto it = connections_.find(std::this_thread::get_id());
    if (it != connections_.end()) {
        it->second.cutForTime = true;
    }
}

bool ConnectionGuard::CutForTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(std::this_thread::get_id());
    return it != connections_.end() && it->second.cutForTime;
}

void ConnectionGuard::NoteHeadTooLarge() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(std::this_thread::get_id());
    if (it != connections_.end()) {
        it->second.headTooLarge = true;
    }
}

bool ConnectionGuard::HeadTooLarge() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(std::this_thread::get_id());
    return it != connections_.end() && it->second.headTooLarge;
}

std::size_t ConnectionGuard::timedOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timedOut_;
}

std::size_t ConnectionGuard::evicted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return evicted_;
}
