#include "registration.hpp"

namespace py = pybind11;

namespace velmor::bindings {

void register_operations(py::module_& /*m*/) {}

}  // namespace velmor::bindings
