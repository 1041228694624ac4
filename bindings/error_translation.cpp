#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "registration.hpp"

namespace py = pybind11;

namespace velmor::bindings {

namespace {

// The Python exception type pybind11 gives a standard error of this kind.
PyObject* python_type_of(const std::exception& e) {
    if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::domain_error*>(&e) ||
        dynamic_cast<const std::length_error*>(&e) || dynamic_cast<const std::range_error*>(&e))
        return PyExc_ValueError;
    if (dynamic_cast<const std::out_of_range*>(&e)) return PyExc_IndexError;
    if (dynamic_cast<const std::overflow_error*>(&e)) return PyExc_OverflowError;
    if (dynamic_cast<const std::bad_alloc*>(&e)) return PyExc_MemoryError;
    return PyExc_RuntimeError;
}

}  // namespace

// Messages that quote file bytes may hold bytes that are not UTF-8, which the
// standard translation would turn into a UnicodeDecodeError in place of the
// error itself. Such a message keeps its exception type, with those bytes
// shown as \xNN escapes; every other error takes the standard path unchanged.
void register_error_translation() {
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            std::rethrow_exception(p);
        } catch (const py::builtin_exception&) {
            throw;
        } catch (const py::error_already_set&) {
            throw;
        } catch (const std::exception& e) {
            const char* what = e.what();
            const auto size = static_cast<Py_ssize_t>(std::strlen(what));
            PyObject* message = PyUnicode_DecodeUTF8(what, size, "strict");
            if (message != nullptr) {
                Py_DECREF(message);
                throw;
            }
            PyErr_Clear();
            message = PyUnicode_DecodeUTF8(what, size, "backslashreplace");
            if (message == nullptr) throw;
            PyErr_SetObject(python_type_of(e), message);
            Py_DECREF(message);
        }
    });
}

}  // namespace velmor::bindings
