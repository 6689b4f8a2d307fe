#include "interrupt.h"

#include <csignal>

namespace skerrick_tool {

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void note_interrupt(int) {
    interrupted = 1;
}

}  // namespace

InterruptGuard::InterruptGuard() {
    interrupted = 0;
    previous_ = std::signal(SIGINT, note_interrupt);
    // A program started to ignore Ctrl+C (a background job) keeps ignoring it.
    if (previous_ == SIG_IGN) {
        std::signal(SIGINT, SIG_IGN);
    }
}

InterruptGuard::~InterruptGuard() {
    std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
}

bool InterruptGuard::requested() const {
    return interrupted != 0;
}

}  // namespace skerrick_tool
