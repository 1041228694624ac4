/*
 * Lets native work stop for Python signals: SignalChecks installs a poll that takes the GIL, while
 * check_signals_with_gil serves code already holding it.
 */
#include "signal_checks.hpp"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace velmor::bindings {

namespace {

void check_python_signals() {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

}  // namespace

SignalChecks::SignalChecks() noexcept : scope_(&check_python_signals) {}

void check_signals_with_gil() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

}  // namespace velmor::bindings
