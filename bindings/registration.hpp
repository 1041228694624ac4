#pragma once

#include <pybind11/pybind11.h>

namespace velmor::bindings {

// Each binding area registers its classes and functions on the module, in
// the module's registration order.
void register_core_types(pybind11::module_& m);  // DType, Column
void register_frame(pybind11::module_& m);       // Frame
void register_csv(pybind11::module_& m);         // BadRow .. CsvWriter
void register_operations(pybind11::module_& m);  // the table operations

}  // namespace velmor::bindings
