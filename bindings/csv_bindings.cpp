#include "registration.hpp"

namespace py = pybind11;

namespace velmor::bindings {

void register_csv(py::module_& /*m*/) {}

}  // namespace velmor::bindings
