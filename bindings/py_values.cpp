/*
 * Converts single values between Python objects and CellValue, with the GIL held. Going in,
 * classify_scalar picks the kind and to_cell calls the converter for it; a value that does not fit
 * is reported as ValueCastError, with Python's pending error cleared first. Going out, cell_to_py
 * chooses by the variant's alternative and sends text through text_to_py. The one piece of shared
 * state is the cached set of NumPy types, which classify_scalar consults after the built-in types.
 */
#include "py_values.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "latin1_text.hpp"
#include "velmor/copy_bytes.hpp"

namespace py = pybind11;

namespace velmor::bindings {

namespace {

struct NumpyScalarTypes {
    PyObject* bool_ = nullptr;
    PyObject* integer = nullptr;
    PyObject* floating = nullptr;
};

// NumPy's abstract scalar types, looked up once NumPy has been imported by
// someone else. The references are kept for the life of the process (the
// module does not support sub-interpreters).
const NumpyScalarTypes* numpy_scalar_types() {
    static NumpyScalarTypes types;
    static bool ready = false;
    if (ready) return &types;
    PyObject* np = PyImport_GetModule(py::str("numpy").ptr());
    if (np == nullptr) {
        if (PyErr_Occurred()) PyErr_Clear();
        return nullptr;
    }
    types.bool_ = PyObject_GetAttrString(np, "bool_");
    types.integer = PyObject_GetAttrString(np, "integer");
    types.floating = PyObject_GetAttrString(np, "floating");
    Py_DECREF(np);
    // All three types or none: if an attribute is missing, the references already taken are
    // released and ready stays false, so a later call looks again.
    if (types.bool_ == nullptr || types.integer == nullptr || types.floating == nullptr) {
        PyErr_Clear();
        Py_CLEAR(types.bool_);
        Py_CLEAR(types.integer);
        Py_CLEAR(types.floating);
        return nullptr;
    }
    ready = true;
    return &types;
}

bool is_instance(PyObject* obj, PyObject* type) {
    int r = PyObject_IsInstance(obj, type);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

}  // namespace

// The order decides the result. bool is a subclass of int, so it is tested first, or True would be
// an Int; numpy.float64 derives from Python's float and is caught before the NumPy lookup.
ScalarKind classify_scalar(py::handle value) {
    PyObject* o = value.ptr();
    if (o == Py_None) return ScalarKind::None;
    if (PyBool_Check(o)) return ScalarKind::Bool;
    if (PyLong_Check(o)) return ScalarKind::Int;
    if (PyFloat_Check(o)) return ScalarKind::Float;
    if (PyUnicode_Check(o)) return ScalarKind::Str;
    if (PyBytes_Check(o) || PyByteArray_Check(o)) return ScalarKind::Bytes;
    if (const auto* np = numpy_scalar_types()) {
        if (is_instance(o, np->bool_)) return ScalarKind::Bool;
        if (is_instance(o, np->integer)) return ScalarKind::Int;
        if (is_instance(o, np->floating)) return ScalarKind::Float;
    }
    return ScalarKind::Other;
}

std::string type_repr(py::handle value) { return py::repr(py::type::handle_of(value)).cast<std::string>(); }

void throw_cast_failure(py::handle value, const char* target) {
    std::string type = type_repr(value);
    throw ValueCastError("Unable to cast Python instance of type " + type + " to C++ type '" + target + "'",
                         std::move(type));
}

std::int64_t int_to_int64(py::handle value) {
    PyObject* o = value.ptr();
    if (PyBool_Check(o)) return o == Py_True ? 1 : 0;
    // Python ints directly; NumPy integers and other index-capable numbers
    // through __index__ (never through __int__, which would truncate floats).
    py::object as_int = PyLong_Check(o) ? py::reinterpret_borrow<py::object>(o)
                                        : py::reinterpret_steal<py::object>(PyNumber_Index(o));
    if (!as_int) {
        PyErr_Clear();
        throw_cast_failure(value, "long long");
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow);
    // -1 is both a valid value and the error return, so PyErr_Occurred tells them apart. 2**63 is
    // one past the largest int64: overflow becomes 1 and the cast fails.
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        throw_cast_failure(value, "long long");
    }
    return static_cast<std::int64_t>(v);
}

double number_to_double(py::handle value) {
    double v = PyFloat_AsDouble(value.ptr());
    // An int too large for a double, such as 10**400, raises OverflowError inside the call above
    // and ends as a cast failure.
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw_cast_failure(value, "double");
    }
    return v;
}

bool truth_value(py::handle value) {
    PyObject* o = value.ptr();
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    auto* num = Py_TYPE(o)->tp_as_number;
    // Only the bool slot counts, not the length: an empty list, false in Python, has no such slot
    // and is a cast failure.
    if (num == nullptr || num->nb_bool == nullptr) throw_cast_failure(value, "bool");
    // As pybind11's bool conversion: a __bool__ that raises is a failed cast.
    int r = num->nb_bool(o);
    if (r < 0) {
        PyErr_Clear();
        throw_cast_failure(value, "bool");
    }
    return r != 0;
}

std::string text_bytes(py::handle value) {
    PyObject* o = value.ptr();
    if (PyUnicode_Check(o)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(o, &size);
        // A str with a lone surrogate has no UTF-8 form; that encoding error is passed on as it
        // is, not as a cast failure.
        if (data == nullptr) throw py::error_already_set();
        return std::string(data, static_cast<std::size_t>(size));
    }
    if (PyBytes_Check(o)) {
        return std::string(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o)));
    }
    if (PyByteArray_Check(o)) {
        return std::string(PyByteArray_AS_STRING(o), static_cast<std::size_t>(PyByteArray_GET_SIZE(o)));
    }
    throw_cast_failure(value, "std::string");
}

CellValue to_cell(py::handle value) {
    switch (classify_scalar(value)) {
        case ScalarKind::None: return std::monostate{};
        case ScalarKind::Bool: return truth_value(value);
        case ScalarKind::Int: return int_to_int64(value);
        case ScalarKind::Float: return number_to_double(value);
        case ScalarKind::Str:
        case ScalarKind::Bytes: return text_bytes(value);
        case ScalarKind::Other: break;
    }
    throw_cast_failure(value, "velmor::CellValue");
}

// Built the way CPython stores such text: ASCII copied whole, and text of
// characters below U+0100 decoded to one byte each. Anything else, malformed
// bytes included, goes through the library decoder, whose errors stay as they
// are; so do texts of one byte or none, for which it returns shared objects.
py::object text_to_py(std::string_view text) {
    const std::size_t n = text.size();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    PyObject* o = nullptr;
    if (n <= 1) {
        o = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(n), nullptr);
    } else if (latin1::all_ascii(p, n)) {
        o = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
        if (o != nullptr) copy_bytes(PyUnicode_1BYTE_DATA(o), p, n);
    } else if (const std::size_t ascii = latin1::ascii_prefix(p, n),
               chars = latin1::decoded_length(p + ascii, n - ascii);
               chars != 0) {
        // The str is allocated at its exact length, so the characters are counted before decoding.
        // For "café", five bytes, a prefix of 3 leaves two bytes that decode to one character,
        // giving 3 + 1 = 4.
        o = PyUnicode_New(static_cast<Py_ssize_t>(ascii + chars), 255);
        if (o != nullptr) {
            Py_UCS1* out = PyUnicode_1BYTE_DATA(o);
            std::memcpy(out, p, ascii);
            latin1::decode(p + ascii, n - ascii, out + ascii);
        }
    } else {
        o = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(n), nullptr);
    }
    // Covers a failed allocation as well as malformed UTF-8; in both cases CPython has already set
    // the error.
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

// The numbers follow the order of CellValue's alternatives: 1 text, 2 integer, 3 float, 4 bool,
// while an empty cell falls to None. Reordering the variant would change the results here.
py::object cell_to_py(const CellValue& cell) {
    switch (cell.index()) {
        case 1: return text_to_py(std::get<1>(cell));
        case 2: return py::int_(std::get<2>(cell));
        case 3: return py::float_(std::get<3>(cell));
        case 4: return py::bool_(std::get<4>(cell));
        default: return py::none();
    }
}

}  // namespace velmor::bindings
