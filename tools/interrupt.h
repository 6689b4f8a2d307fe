// Ctrl+C while a step writes to the card: the step finishes or abandons the block in flight,
// says what it wrote, and the run ends with kInterrupted. Standard C signals only (SIGINT is
// Ctrl+C on POSIX and in the Windows runtime alike).
#pragma once

namespace skerrick_tool {

// While one lives, SIGINT only sets a flag (unless the program was started to ignore it).
class InterruptGuard {
  public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // True once SIGINT came while this guard lived.
    bool requested() const;

  private:
    void (*previous_)(int);
};

}  // namespace skerrick_tool
