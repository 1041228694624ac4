#include <pybind11/pybind11.h>

#include "registration.hpp"

// PYBIND11_MODULE provides the interpreter version check, multi-phase
// initialisation and the slot that declares sub-interpreters unsupported.
PYBIND11_MODULE(_velmor_cpp, m) {
    m.doc() = "velmor native backend: typed columnar tables, CSV input and output, cleaning operations.";
    velmor::bindings::register_error_translation();
    velmor::bindings::register_core_types(m);
    velmor::bindings::register_frame(m);
    velmor::bindings::register_csv_reading(m);
    velmor::bindings::register_csv_writing(m);
    velmor::bindings::register_operations(m);
    velmor::bindings::register_arrow(m);
}
