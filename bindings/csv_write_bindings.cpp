#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "registration.hpp"

namespace py = pybind11;

namespace velmor::bindings {

void register_csv_writing(py::module_& /*m*/) {}

}  // namespace velmor::bindings
