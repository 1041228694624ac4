#pragma once

#include "velmor/interrupt.hpp"

namespace velmor::bindings {

// While one is alive, native work on this thread polls the interpreter for
// signals (see interrupt.hpp): the GIL is taken for an instant and the
// handlers of signals that arrived run; one that raises (Ctrl-C's
// KeyboardInterrupt) stops the work, and its exception reaches the caller.
// Handlers run on the main thread only, so elsewhere a poll finds nothing.
class SignalChecks {
public:
    SignalChecks() noexcept;

private:
    InterruptScope scope_;
};

// With the GIL held, in loops over Python objects: raises the exception of a
// signal handler that raised (call it every kRowsPerPoll items or so).
void check_signals_with_gil();

}  // namespace velmor::bindings
