#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "velmor/cell_value.hpp"

namespace velmor::bindings {

// What kind of scalar a Python value is. NumPy scalars count as their Python
// equivalents (numpy.bool_ as bool, numpy.integer as int, numpy.floating as
// float); NumPy is consulted only when it is already imported.
enum class ScalarKind { None, Bool, Int, Float, Str, Bytes, Other };

ScalarKind classify_scalar(pybind11::handle value);

// pybind11's cast failure for a value that does not convert; it keeps the
// value's type for a caller that words the failure its own way.
class ValueCastError : public pybind11::cast_error {
public:
    ValueCastError(const std::string& message, std::string type_repr)
        : pybind11::cast_error(message), type_repr_(std::move(type_repr)) {}
    // repr() of the value's type, as the message shows it.
    const std::string& type_repr() const noexcept { return type_repr_; }

private:
    std::string type_repr_;
};

// repr() of the value's type, e.g. <class 'str'>.
std::string type_repr(pybind11::handle value);

// Throws ValueCastError "Unable to cast Python instance of type {type} to C++ type '{target}'".
[[noreturn]] void throw_cast_failure(pybind11::handle value, const char* target);

// Conversions of a value of kind Bool or Int (Python or NumPy); an integer
// outside the int64 range is a cast failure.
std::int64_t int_to_int64(pybind11::handle value);
// A value of kind Float (or anything PyFloat_AsDouble accepts).
double number_to_double(pybind11::handle value);
// The truth value through the object's bool slot; cast failure without one
// or when it raises.
bool truth_value(pybind11::handle value);

// Text of a str (UTF-8), bytes or bytearray (raw); cast failure otherwise.
std::string text_bytes(pybind11::handle value);

// Python value to a cell: None, bool, int, float, then str/bytes/bytearray as text.
CellValue to_cell(pybind11::handle value);

// A str decoded from UTF-8 text as strict UTF-8.
pybind11::object text_to_py(std::string_view text);

// Cell to Python value; strings decoded as strict UTF-8.
pybind11::object cell_to_py(const CellValue& cell);

}  // namespace velmor::bindings
