/*
 * Exposes DType and Column to Python and turns stored column data into lists and NumPy arrays.
 * Values come in one at a time through push_back, which sends None to push_null and the rest
 * through to_cell. They leave as copies: numeric buffers by one memcpy, bools and the null mask
 * written out as bytes, and whole columns as lists, where column_to_list picks the stored type by
 * dtype and fill_cells places the objects. The arrays do not mark nulls, so a caller needs the
 * mask beside them. DType is registered before Column so that Column's signatures can name it.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <cstring>

#include "py_values.hpp"
#include "registration.hpp"
#include "signal_checks.hpp"
#include "velmor/column.hpp"

namespace py = pybind11;

namespace velmor::bindings {

namespace {

// A cell as Python sees it, for the generated signatures.
using PyCell = py::typing::Optional<py::typing::Union<py::str, py::int_, py::float_, py::bool_>>;

// The array is allocated uninitialised and filled with one memcpy, so the buffer must be
// contiguous and T trivially copyable. Null rows are copied like the others, with whatever value
// the buffer stores there.
template <class T>
py::array_t<T> copy_to_array(const ValueBuffer<T>& values) {
    py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
    // An empty buffer may have a null data(), which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(T));
    return out;
}

py::array_t<bool> mask_to_array(const NullMask& mask) {
    py::array_t<bool> out(static_cast<py::ssize_t>(mask.size()));
    mask.to_bytes(out.mutable_data());
    return out;
}

py::array_t<bool> bits_to_array(const BoolData& bits) {
    py::array_t<bool> out(static_cast<py::ssize_t>(bits.size()));
    bits.to_bytes(out.mutable_data());
    return out;
}

// Slot i of list gets None where row i is null, make(i) (a new reference,
// or null with a Python error set) elsewhere; the null test goes a mask word
// at a time, so a word without nulls costs one test.
template <class Make>
void fill_cells(PyObject* list, const NullMask& mask, std::size_t n, Make make) {
    // first is the start of a mask word. If a word covers 64 rows and n is 130, the last pass
    // takes only rows 128 and 129.
    for (std::size_t first = 0; first < n; first += NullMask::kWordBits) {
        // Polls at row 0 and then each time first lands on a multiple of kRowsPerPoll; an empty
        // column is not polled.
        if (first % kRowsPerPoll == 0) check_signals_with_gil();
        const std::size_t last = std::min<std::size_t>(n, first + NullMask::kWordBits);
        const std::uint64_t nulls = mask.word(first / NullMask::kWordBits);
        for (std::size_t i = first; i < last; ++i) {
            // The shift brings row i's bit down to bit 0. None needs a new reference too, because
            // the list takes over one reference per slot.
            PyObject* v = ((nulls >> (i - first)) & 1) != 0 ? Py_NewRef(Py_None) : make(i);
            // Throwing part-way is fine for the list: the slots not yet filled are still null,
            // which its deallocation accepts.
            if (v == nullptr) throw py::error_already_set();
            // PyList_SET_ITEM takes over v's reference and does not release an old item, so the
            // list must be new and each slot filled once.
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), v);
        }
    }
}

py::typing::List<PyCell> column_to_list(const Column& c) {
    const std::size_t n = c.size();
    py::typing::List<PyCell> out(n);
    // out was made with n null slots, so it may be returned only once each is filled. It keeps
    // ownership of the list, and an exception frees it with the objects placed so far.
    PyObject* list = out.ptr();
    const NullMask& mask = c.null_mask();
    // dtype() has to agree with the alternative held by data(): std::get throws
    // std::bad_variant_access on a mismatch.
    switch (c.dtype()) {
        case DType::STRING: {
            const auto& v = std::get<TextData>(c.data());
            // release() gives up the temporary's ownership; otherwise its destructor would drop
            // the reference that fill_cells puts in the list.
            fill_cells(list, mask, n, [&](std::size_t i) { return text_to_py(v[i]).release().ptr(); });
            break;
        }
        case DType::INT64: {
            const auto& v = std::get<ValueBuffer<std::int64_t>>(c.data());
            fill_cells(list, mask, n, [&](std::size_t i) { return PyLong_FromLongLong(v[i]); });
            break;
        }
        case DType::FLOAT64: {
            const auto& v = std::get<ValueBuffer<double>>(c.data());
            fill_cells(list, mask, n, [&](std::size_t i) { return PyFloat_FromDouble(v[i]); });
            break;
        }
        case DType::BOOL: {
            const auto& v = std::get<BoolData>(c.data());
            fill_cells(list, mask, n, [&](std::size_t i) { return PyBool_FromLong(v[i] ? 1 : 0); });
            break;
        }
        default:
            for (std::size_t i = 0; i < n; ++i) PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), Py_NewRef(Py_None));
            break;
    }
    return out;
}

}  // namespace

void register_core_types(py::module_& m) {
    static_assert(is_guarded<DType>);
    py::enum_<DType>(m, "DType",
                     "Type of a column's values. Members are also module attributes (INT64 is DType.INT64).")
        .value("STRING", DType::STRING, "Text, stored as UTF-8 bytes.")
        .value("INT64", DType::INT64, "64-bit signed integers.")
        .value("FLOAT64", DType::FLOAT64, "64-bit floats.")
        .value("BOOL", DType::BOOL, "Booleans.")
        .value("NULL_TYPE", DType::NULL_TYPE, "A column that holds only nulls.")
        .export_values();

    guarded_class<Column>(m, "Column",
                       "A named, typed column of nullable values.\n\n"
                       "Values are appended with push_back() and push_null(); cells, lists and NumPy arrays\n"
                       "handed out are copies.")
        .def(py::init<std::string, DType>(), py::arg("name"), py::arg("dtype"),
             "Create an empty column.\n\n"
             "name: the column name. dtype: a DType member (an int is refused with TypeError).")
        .def("name", &Column::name,
             "Return the column name (str). Raises UnicodeDecodeError if the name is not valid UTF-8.")
        .def("dtype", &Column::dtype, "Return the column type, a DType equal to one of the members.")
        .def("size", &Column::size, "Return the number of rows, nulls included.")
        .def("is_null", &Column::is_null, py::arg("row"), py::pos_only(),
             "Return True if the cell at row is null.\n\n"
             "row: row position from 0. Raises IndexError if row >= size(), TypeError if negative.")
        .def("memory_usage", &Column::memory_usage,
             "Return an estimate of the bytes reserved for the column (capacities, not used size).\n\n"
             "Raises RuntimeError if the stored values do not match the column type.")
        .def("push_null", &Column::push_null, "Append a null row.")
        .def("push_back",
             [](Column& self, py::handle value) {
                 if (value.is_none()) {
                     self.push_null();
                     return;
                 }
                 // The conversion finishes before push_back is entered, so a value that to_cell
                 // refuses leaves the column as it was.
                 self.push_back(to_cell(value));
             },
             py::arg("value"), py::pos_only(),
             "Append one value, converted to the column's type.\n\n"
             "value: None (a null row), bool, int, float, or str/bytes/bytearray (text).\n"
             "Raises RuntimeError for an int outside the int64 range or another type (the column is\n"
             "unchanged), ValueError for a non-null value in a NULL_TYPE column.")
        .def("at",
             [](const Column& self, std::uint64_t row) -> PyCell {
                 // is_null comes first and also refuses a row past the end. The unsigned row type
                 // makes pybind11 reject a negative number before the lambda runs.
                 if (self.is_null(row)) return py::none();
                 return cell_to_py(self.at(row));
             },
             py::arg("row"), py::pos_only(),
             "Return the cell at row as None, str, int, float or bool.\n\n"
             "row: row position from 0. Raises IndexError if row >= size(), TypeError if negative,\n"
             "UnicodeDecodeError for text that is not valid UTF-8.")
        .def("to_numpy_float",
             [](const Column& self) {
                 // Tested before std::get, so that a wrong type gives this message rather than
                 // that of std::bad_variant_access.
                 if (self.dtype() != DType::FLOAT64) throw std::runtime_error("Not a FLOAT64 column");
                 return copy_to_array(std::get<ValueBuffer<double>>(self.data()));
             },
             "Return a new float64 NumPy array of the values; null rows hold 0.0 (see get_null_mask()).\n\n"
             "Raises RuntimeError if the column is not FLOAT64.")
        .def("to_numpy_int",
             [](const Column& self) {
                 if (self.dtype() != DType::INT64) throw std::runtime_error("Not an INT64 column");
                 return copy_to_array(std::get<ValueBuffer<std::int64_t>>(self.data()));
             },
             "Return a new int64 NumPy array of the values; null rows hold 0 (see get_null_mask()).\n\n"
             "Raises RuntimeError if the column is not INT64.")
        .def("to_numpy_bool",
             [](py::object self_obj) {
                 // The cast yields a reference to the Column inside the Python object, not a copy;
                 // self_obj keeps that object alive for the call.
                 const Column& self = self_obj.cast<const Column&>();
                 if (self.dtype() != DType::BOOL) throw std::runtime_error("Not a BOOL column");
                 return bits_to_array(std::get<BoolData>(self.data()));
             },
             "Return a new bool NumPy array of the values; null rows hold False (see get_null_mask()).\n\n"
             "Raises RuntimeError if the column is not BOOL.")
        .def("to_python_list", &column_to_list,
             "Return a new list of the cells in row order, None for nulls.\n\n"
             "Raises UnicodeDecodeError for text that is not valid UTF-8.")
        .def("get_null_mask", [](const Column& self) { return mask_to_array(self.null_mask()); },
             "Return a new bool NumPy array, True where the row is null.");
}

}  // namespace velmor::bindings
