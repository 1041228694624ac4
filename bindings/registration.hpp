#pragma once

#include <pybind11/pybind11.h>

// Every binding source sees the guarded casters before it uses a bound type.
#include "instance_guard.hpp"

namespace velmor::bindings {

// Each binding area registers its classes and functions on the module; the
// module calls them in its registration order.
void register_error_translation();                // errors whose messages are not UTF-8
void register_core_types(pybind11::module_& m);   // DType, Column
void register_frame(pybind11::module_& m);        // Frame
void register_csv_reading(pybind11::module_& m);  // BadRow, CsvConfig, CsvReader, CsvChunkReader
void register_csv_writing(pybind11::module_& m);  // CsvWriteConfig, CsvWriter
void register_operations(pybind11::module_& m);   // the twelve table operations
void register_arrow(pybind11::module_& m);        // the submodule arrow: exchange through Arrow

}  // namespace velmor::bindings
