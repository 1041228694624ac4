#pragma once

#include <cstdint>

namespace velmor {

// Long work asks whether its caller wants it stopped at points where stopping
// leaves nothing half-changed: between blocks of input, row groups, a few
// thousand rows, and while waiting on a pipe (wait_for_fd). The caller installs a check on its thread for the duration
// of a call; the check throws whatever exception should stop the work, and
// that exception unwinds the work like any failure. Without a check a poll
// costs a thread-local load; with one, the check runs at most every
// kInterruptPeriodMs, so polls are cheap enough for every few thousand rows.
inline constexpr int kInterruptPeriodMs = 10;

class InterruptScope {
public:
    using Check = void (*)();
    explicit InterruptScope(Check check) noexcept;
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    Check previous_;
};

// Runs this thread's check if kInterruptPeriodMs have passed since it last ran.
void poll_interrupt();
// Runs this thread's check now: before a step that cannot be taken back.
void poll_interrupt_now();

// How many times this thread's check has stopped work so far: a caller that
// must tell an interrupt from another failure compares it before and after.
std::uint64_t interrupts_raised() noexcept;

// Waits until descriptor fd can be read (or written) without blocking, for
// a pipe or device whose other end may stall. With a check installed the
// wait wakes every kInterruptPeriodMs, and at once for a signal, to run it;
// without one it simply blocks. False when the wait itself fails.
enum class FdWait { Read, Write };
bool wait_for_fd(int fd, FdWait what);

// Rows between two polls in loops that do little per row.
inline constexpr std::uint64_t kRowsPerPoll = 4096;

// body(r) for r in [0, n) in order, polling between blocks of kRowsPerPoll
// rows, so a per-row loop pays one test per block.
template <class Body>
void for_each_row_polled(std::uint64_t n, Body&& body) {
    for (std::uint64_t first = 0; first < n; first += kRowsPerPoll) {
        poll_interrupt();
        const std::uint64_t last = n - first < kRowsPerPoll ? n : first + kRowsPerPoll;
        for (std::uint64_t r = first; r < last; ++r) body(r);
    }
}

}  // namespace velmor
