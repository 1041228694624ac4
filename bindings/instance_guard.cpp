#include "instance_guard.hpp"

#include <string>

namespace py = pybind11;

namespace velmor::bindings {

void reject_uninitialized(py::handle src, const py::detail::type_info* info) {
    if (info == nullptr || !src || !PyObject_TypeCheck(src.ptr(), info->type)) return;
    auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
    const py::detail::value_and_holder v_h = inst->get_value_and_holder(info, false);
    // An owned instance gets its holder from its constructor; a non-owned one
    // refers to an existing native object. (A value_and_holder is false while
    // its value pointer is null, which is the case here until pybind11 would
    // allocate raw memory for it.)
    if (v_h.inst == nullptr || !inst->owned || v_h.holder_constructed()) return;
    throw py::type_error(py::detail::get_fully_qualified_tp_name(Py_TYPE(src.ptr())) +
                         " object is not initialized: its __init__ was never called");
}

}  // namespace velmor::bindings
