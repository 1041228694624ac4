/*
 * Runs a caller-supplied check from inside long work or descriptor waits, so that an exception it
 * throws unwinds that work. Its state is thread-local: a scope affects only the thread that
 * created it.
 */
#include "velmor/interrupt.hpp"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace velmor {

namespace {

using Clock = std::chrono::steady_clock;

thread_local InterruptScope::Check current_check = nullptr;
thread_local Clock::time_point next_check{};
thread_local std::uint64_t raised = 0;

void run_check() {
    // Set before the check runs, so the next timed poll waits a full period even if this one
    // throws.
    next_check = Clock::now() + std::chrono::milliseconds(kInterruptPeriodMs);
    try {
        current_check();
    } catch (...) {
        ++raised;
        throw;
    }
}

}  // namespace

InterruptScope::InterruptScope(Check check) noexcept : previous_(current_check) {
    current_check = check;
    next_check = Clock::now() + std::chrono::milliseconds(kInterruptPeriodMs);
}

// Scopes must end in reverse order of creation, or a stale check is restored.
InterruptScope::~InterruptScope() { current_check = previous_; }

void poll_interrupt() {
    if (current_check == nullptr) return;
    if (Clock::now() < next_check) return;
    run_check();
}

void poll_interrupt_now() {
    if (current_check == nullptr) return;
    run_check();
}

std::uint64_t interrupts_raised() noexcept { return raised; }

bool wait_for_fd(int fd, FdWait what) {
    pollfd entry{fd, static_cast<short>(what == FdWait::Read ? POLLIN : POLLOUT), 0};
    for (;;) {
        // Without a check the wait has no time limit; with one, a timeout (0) or EINTR leads to
        // the check below, then another wait.
        const int ready = ::poll(&entry, 1, current_check == nullptr ? -1 : kInterruptPeriodMs);
        // Hang-ups and errors count as ready: the read or write that follows tells.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        poll_interrupt_now();
    }
}

}  // namespace velmor
