/*
 * Lets long work call the current thread's check now and then: a scope installs a check and puts
 * the previous one back when destroyed, and polls do nothing without one.
 */
#include "velmor/interrupt.hpp"

#include <chrono>

namespace velmor {

namespace {

using Clock = std::chrono::steady_clock;

thread_local InterruptScope::Check current_check = nullptr;
thread_local Clock::time_point next_check{};

}  // namespace

InterruptScope::InterruptScope(Check check) noexcept : previous_(current_check) {
    current_check = check;
    next_check = Clock::now() + std::chrono::milliseconds(kInterruptPeriodMs);
}

InterruptScope::~InterruptScope() { current_check = previous_; }

void poll_interrupt() {
    if (current_check == nullptr) return;
    const Clock::time_point now = Clock::now();
    if (now < next_check) return;
    // Moved on before the call, so a check that throws still leaves a full period to wait.
    next_check = now + std::chrono::milliseconds(kInterruptPeriodMs);
    current_check();
}

void poll_interrupt_now() {
    if (current_check == nullptr) return;
    next_check = Clock::now() + std::chrono::milliseconds(kInterruptPeriodMs);
    current_check();
}

}  // namespace velmor
