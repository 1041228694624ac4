#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "py_values.hpp"
#include "registration.hpp"
#include "signal_checks.hpp"
#include "velmor/frame.hpp"

namespace py = pybind11;

namespace velmor::bindings {

namespace {

DType infer_from_python(const py::list& values) {
    for (py::handle v : values) {
        switch (classify_scalar(v)) {
            case ScalarKind::None: continue;
            case ScalarKind::Bool: return DType::BOOL;
            case ScalarKind::Int: return DType::INT64;
            case ScalarKind::Float: return DType::FLOAT64;
            default: return DType::STRING;
        }
    }
    return DType::STRING;
}

std::int64_t element_to_int64(py::handle v) {
    switch (classify_scalar(v)) {
        case ScalarKind::Bool: return truth_value(v) ? 1 : 0;
        case ScalarKind::Int: return int_to_int64(v);
        case ScalarKind::Other: {
            // Other numbers that int() accepts: an __index__ or an __int__.
            auto* num = Py_TYPE(v.ptr())->tp_as_number;
            if (num != nullptr && (num->nb_index != nullptr || num->nb_int != nullptr)) {
                PyObject* as_int = PyNumber_Long(v.ptr());
                if (as_int == nullptr) {
                    PyErr_Clear();
                    throw_cast_failure(v, "long long");
                }
                return int_to_int64(py::reinterpret_steal<py::object>(as_int));
            }
            break;
        }
        default: break;
    }
    throw_cast_failure(v, "long long");
}

double element_to_double(py::handle v) {
    const ScalarKind kind = classify_scalar(v);
    if (kind == ScalarKind::Str || kind == ScalarKind::Bytes) throw_cast_failure(v, "double");
    if (kind == ScalarKind::Bool) return truth_value(v) ? 1.0 : 0.0;
    return number_to_double(v);
}

// The UTF-8 text of str(v); an exact str is its own text.
std::string element_to_text(py::handle v) {
    if (PyUnicode_CheckExact(v.ptr())) return text_bytes(v);
    return text_bytes(py::str(v));
}

// Null rows of a column being converted, as mask words made at the first null.
class NullRows {
public:
    explicit NullRows(std::uint64_t rows) : rows_(rows) {}
    void set(std::uint64_t row) {
        if (words_.empty()) words_.assign(NullMask::words_for(rows_), 0);
        words_[row / NullMask::kWordBits] |= std::uint64_t{1} << (row % NullMask::kWordBits);
    }
    // The mask of the first rows rows (rows <= the count given at the start).
    NullMask finish(std::uint64_t rows) {
        if (words_.empty()) return NullMask(rows, false);
        words_.resize(NullMask::words_for(rows));
        if (rows % NullMask::kWordBits != 0) words_.back() &= (std::uint64_t{1} << (rows % NullMask::kWordBits)) - 1;
        return NullMask::from_words(std::move(words_), rows);
    }

private:
    std::uint64_t rows_;
    std::vector<std::uint64_t> words_;
};

// A failed conversion in from_dict, worded for its caller: "Unable to cast
// Python instance of type {type} to {target} ({where})", where the target is
// named as this library names it and where says what the value was for.
[[noreturn]] void throw_from_dict_failure(const std::string& type, std::string_view target, const std::string& where) {
    throw py::cast_error("Unable to cast Python instance of type " + type + " to " + std::string(target) + " (" +
                         where + ")");
}

// Converts the elements of a list in one pass and returns the null mask, whose
// size is the number of rows converted: convert(item, row) stores a non-None
// element into storage sized from the list's length beforehand. A conversion
// may run Python code that shortens the list, so the length is read at every
// step, and a conversion that may run Python code holds its element first. A
// value that does not convert is reported with the column's name, its type
// and the row.
template <class Convert>
NullMask convert_elements(const py::list& values, const std::string& name, DType type, Convert convert) {
    PyObject* list = values.ptr();
    const auto n = static_cast<std::uint64_t>(PyList_GET_SIZE(list));
    NullRows nulls(n);
    std::uint64_t row = 0;
    try {
        for (; row < n && row < static_cast<std::uint64_t>(PyList_GET_SIZE(list)); ++row) {
            if (row % kRowsPerPoll == 0) check_signals_with_gil();
            PyObject* item = PyList_GET_ITEM(list, static_cast<Py_ssize_t>(row));
            if (item == Py_None) {
                nulls.set(row);
                continue;
            }
            convert(item, row);
        }
    } catch (const ValueCastError& e) {
        throw_from_dict_failure(e.type_repr(), dtype_name(type),
                                "column '" + name + "', row " + std::to_string(row));
    }
    return nulls.finish(row);
}

template <class T, class Convert>
Column typed_column(std::string name, DType type, const py::list& values, Convert convert) {
    StorageOf<T> storage(static_cast<std::size_t>(PyList_GET_SIZE(values.ptr())), T{});
    NullMask mask = convert_elements(values, name, type,
                                     [&](PyObject* v, std::uint64_t row) { set_value(storage, row, convert(v)); });
    storage.resize(mask.size());
    return Column(std::move(name), type, std::move(storage), std::move(mask));
}

// An exact int small enough to be stored in one digit, read without a call.
inline bool compact_int(PyObject* o, std::int64_t& out) {
    if (!PyLong_CheckExact(o) || !PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(o))) return false;
    out = static_cast<std::int64_t>(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(o)));
    return true;
}

// Exact ints, floats and bools are read without a call and without touching
// their reference counts; anything else is held while Python converts it.
std::int64_t fast_int64(PyObject* o) {
    std::int64_t out = 0;
    if (compact_int(o, out)) return out;
    return element_to_int64(py::reinterpret_borrow<py::object>(o));
}

double fast_double(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    std::int64_t i = 0;
    if (compact_int(o, i)) return static_cast<double>(i);
    return element_to_double(py::reinterpret_borrow<py::object>(o));
}

// One test for both singletons, so that mixed True and False cost no mispredicted branch.
bool fast_bool(PyObject* o) {
    const bool is_true = o == Py_True;
    if (is_true | (o == Py_False)) [[likely]]
        return is_true;
    return truth_value(py::reinterpret_borrow<py::object>(o));
}

// Texts go straight into the column's layout: an exact str lends its own
// UTF-8 form, anything else is converted through str().
void append_text(TextData& texts, py::handle v) {
    if (PyUnicode_CheckExact(v.ptr())) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(v.ptr(), &size);
        if (data == nullptr) throw py::error_already_set();
        texts.push_back(std::string_view(data, static_cast<std::size_t>(size)));
    } else {
        texts.push_back(element_to_text(v));
    }
}

constexpr std::uint64_t kSampleRows = 1024;

// As convert_elements, with the usual element, an exact ASCII str, read in
// place: its bytes are its UTF-8 form, and nothing it does can run Python code.
Column text_column(std::string name, const py::list& values) {
    PyObject* list = values.ptr();
    const auto n = static_cast<std::uint64_t>(PyList_GET_SIZE(list));
    TextData texts;
    texts.reserve(n);
    NullRows nulls(n);
    std::uint64_t row = 0;
    for (; row < n && row < static_cast<std::uint64_t>(PyList_GET_SIZE(list)); ++row) {
        if (row % kRowsPerPoll == 0) check_signals_with_gil();
        if (row == kSampleRows && n >= 4 * kSampleRows) {
            // Room for the bytes the whole list likely holds, taken at once: a
            // freed block of about that size is reused, where growing step by
            // step would map fresh pages. What is left over is given back below.
            // The first rows may be far longer than the rest: room that cannot
            // be had is only a guess gone wrong, and growing takes over.
            try {
                texts.reserve(n, texts.byte_size() / kSampleRows * n / 16 * 17 + 64);
            } catch (const std::bad_alloc&) {
            }
        }
        PyObject* item = PyList_GET_ITEM(list, static_cast<Py_ssize_t>(row));
        if (item == Py_None) {
            nulls.set(row);
            texts.emplace_back();
        } else if (PyUnicode_CheckExact(item) && PyUnicode_IS_ASCII(item)) {
            texts.push_back(std::string_view(static_cast<const char*>(PyUnicode_DATA(item)),
                                             static_cast<std::size_t>(PyUnicode_GET_LENGTH(item))));
        } else {
            const auto held = py::reinterpret_borrow<py::object>(item);
            append_text(texts, held);
        }
    }
    texts.shrink_to_fit();
    return Column(std::move(name), DType::STRING, std::move(texts), nulls.finish(row));
}

Column column_from_values(std::string name, DType type, const py::list& values, bool reserve,
                          std::uint64_t reserve_rows) {
    switch (type) {
        // Lambdas, not function pointers: the per-element call is inlined.
        case DType::INT64:
            return typed_column<std::int64_t>(std::move(name), type, values, [](PyObject* o) { return fast_int64(o); });
        case DType::FLOAT64:
            return typed_column<double>(std::move(name), type, values, [](PyObject* o) { return fast_double(o); });
        case DType::BOOL:
            return typed_column<bool>(std::move(name), type, values, [](PyObject* o) { return fast_bool(o); });
        case DType::STRING: return text_column(std::move(name), values);
        default: break;
    }
    // Anything else goes cell by cell through the column's own rules.
    Column column(std::move(name), type);
    if (reserve) column.reserve(reserve_rows);
    for (py::handle v : values) {
        if (v.is_none()) {
            column.push_null();
        } else {
            column.push_back(CellValue(element_to_text(v)));
        }
    }
    return column;
}

template <class T>
Column column_from_array(std::string name, DType type, const py::array& array) {
    const auto n = static_cast<std::size_t>(array.shape(0));
    ValueBuffer<T> values(n);
    if (n != 0) std::memcpy(values.data(), array.data(), n * sizeof(T));
    return Column(std::move(name), type, std::move(values), NullMask(n, false));
}

// The column type of a non-empty one-dimensional contiguous int64, float64 or
// bool NumPy array, which is copied in one block: its elements are never None,
// and each converts to exactly its own value, so the copy equals converting it
// element by element, inferred or under a hint of that type.
std::optional<DType> numpy_block_type(py::handle value) {
    if (std::strcmp(Py_TYPE(value.ptr())->tp_name, "numpy.ndarray") != 0) return std::nullopt;
    auto array = py::reinterpret_borrow<py::array>(value);
    if (array.ndim() != 1 || array.shape(0) == 0 || !(array.flags() & py::array::c_style)) return std::nullopt;
    const py::dtype dt = array.dtype();
    const char kind = dt.kind();
    if (kind == 'i' && dt.itemsize() == 8 && dt.byteorder() != '>') return DType::INT64;
    if (kind == 'f' && dt.itemsize() == 8 && dt.byteorder() != '>') return DType::FLOAT64;
    if (kind == 'b' && dt.itemsize() == 1) return DType::BOOL;
    return std::nullopt;
}

// The column of an array numpy_block_type accepted as type.
Column column_from_numpy(std::string name, DType type, py::handle value) {
    auto array = py::reinterpret_borrow<py::array>(value);
    if (type == DType::INT64) return column_from_array<std::int64_t>(std::move(name), type, array);
    if (type == DType::FLOAT64) return column_from_array<double>(std::move(name), type, array);
    const auto n = static_cast<std::size_t>(array.shape(0));
    const auto* bytes = static_cast<const unsigned char*>(array.data());
    // Packed a word at a time without a branch: random values would mispredict.
    BoolData values(n, false);
    std::uint64_t* words = values.mutable_words();
    for (std::size_t i = 0; i < n; ++i) words[i / 64] |= static_cast<std::uint64_t>(bytes[i] != 0) << (i % 64);
    return Column(std::move(name), DType::BOOL, std::move(values), NullMask(n, false));
}

// The DType of a hint. None fails as a reference_cast_error, which pybind11
// would otherwise turn into a search for another overload of from_dict.
DType hinted_type(const py::object& hint, const std::string& name) {
    try {
        return hint.cast<DType>();
    } catch (const py::reference_cast_error&) {
    } catch (const py::cast_error&) {
    }
    throw_from_dict_failure(type_repr(hint), "DType", "dtype hint of column '" + name + "'");
}

Frame frame_from_dict(const py::dict& cols, const py::dict& hints, const py::object& row_count) {
    Frame frame;
    bool has_count = false;
    std::uint64_t count = 0;
    if (!row_count.is_none()) {
        try {
            count = row_count.cast<std::uint64_t>();
        } catch (const py::cast_error&) {
            throw_from_dict_failure(type_repr(row_count), "row_count", "an int from 0 to 2**64 - 1");
        }
        frame = Frame(count);
        has_count = true;
    }
    for (auto [key, value] : cols) {
        std::string name;
        try {
            name = key.cast<std::string>();
        } catch (const py::cast_error&) {
            throw_from_dict_failure(type_repr(key), "str", "a column name");
        }
        py::str key_text(name);
        const bool hinted = hints.contains(key_text);
        std::optional<DType> hint;
        if (const auto block = numpy_block_type(value)) {
            // Such an array always makes a list, so reading the hint before
            // the list is made changes no failure.
            if (hinted) hint = hinted_type(hints[key_text], name);
            if (!hinted || *hint == *block) {
                frame.add_column(column_from_numpy(std::move(name), *block, value));
                continue;
            }
        }
        py::list values = PyList_Check(value.ptr()) ? py::reinterpret_borrow<py::list>(value)
                                                    : py::reinterpret_steal<py::list>(PySequence_List(value.ptr()));
        if (!values) throw py::error_already_set();
        DType type;
        if (hinted) {
            type = hint ? *hint : hinted_type(hints[key_text], name);
        } else {
            type = infer_from_python(values);
        }
        frame.add_column(column_from_values(std::move(name), type, values, has_count, count));
    }
    return frame;
}

py::typing::Dict<py::str, py::typing::Dict<py::str, py::float_>> describe_to_dict(const Frame& frame) {
    py::typing::Dict<py::str, py::typing::Dict<py::str, py::float_>> out;
    FrameDescription description;
    {
        const SignalChecks checks;
        description = frame.describe();
    }
    for (const auto& [name, stats] : description) {
        py::dict entry;
        for (const auto& [stat, value] : stats) entry[py::str(stat)] = py::float_(value);
        out[py::str(name)] = entry;
    }
    return out;
}

}  // namespace

void register_frame(py::module_& m) {
    guarded_class<Frame>(m, "Frame",
                      "A table: an ordered list of equal-length, named columns.\n\n"
                      "Operations return new frames; columns taken out or added are copies.")
        .def("select_columns", &Frame::select_columns, py::arg("names"), py::pos_only(),
             "Return a new frame of the named columns, in the order given (a name twice gives two copies).\n\n"
             "Raises IndexError \"Column not found: {name}\" for an absent name.")
        .def("select_rows", &Frame::select_rows, py::arg("start"), py::arg("count"), py::pos_only(),
             "Return a new frame of count rows from row start (fewer at the end of the frame).\n\n"
             "Raises IndexError if start > num_rows(), TypeError for negative numbers.")
        .def(py::init<>(), "Create an empty frame; the first column added fixes its row count.")
        .def(py::init<std::uint64_t>(), py::arg("row_count"),
             "Create an empty frame whose columns must have row_count rows.\n\n"
             "Raises TypeError for a negative row_count.")
        .def("shape", &Frame::shape, "Return (rows, columns).")
        .def("num_rows", &Frame::num_rows, "Return the number of rows.")
        .def("num_cols", &Frame::num_cols, "Return the number of columns.")
        .def("column_names", &Frame::column_names, "Return the column names in column order.")
        .def(
            "dtypes",
            [](const Frame& f) {
                // Column order; a repeated name keeps its first position and the
                // type of its last column, as the native map holds it.
                const auto types = f.dtypes();
                py::typing::Dict<py::str, py::str> out;
                for (const auto& name : f.column_names()) out[py::str(name)] = py::str(types.at(name));
                return out;
            },
            "Return a dict of column name to type name (\"string\", \"int64\", \"float64\", \"bool\", \"null\"),\n"
            "in column order. A repeated name appears once, at its first position, with its last column's type.")
        .def("memory_usage", &Frame::memory_usage,
             "Return an estimate of the bytes reserved for the frame and its columns.")
        .def("has_column", &Frame::has_column, py::arg("name"), py::pos_only(),
             "Return True if a column of that name exists.")
        // Plain copies, not clone(): handing a column over checks nothing.
        .def("column_by_index", [](const Frame& f, std::uint64_t index) { return Column(f.column(index)); },
             py::arg("index"), py::pos_only(),
             "Return a copy of the column at position index.\n\n"
             "Raises IndexError \"Column index out of range\", TypeError if negative.")
        .def("column_by_name", [](const Frame& f, const std::string& name) { return Column(f.column(name)); },
             py::arg("name"), py::pos_only(),
             "Return a copy of the column of that name (the last one if the name repeats).\n\n"
             "Raises IndexError \"Column not found: {name}\".")
        .def("add_column", [](Frame& f, const Column& c) { f.add_column(Column(c)); }, py::arg("column"),
             py::pos_only(),
             "Append a copy of column; the given column stays unchanged.\n\n"
             "Raises ValueError if its length differs from the frame's row count or its name exists,\n"
             "RuntimeError while an operation running in another thread reads the frame.")
        .def("clone", &Frame::clone, "Return an independent copy of the frame.")
        .def("describe", &describe_to_dict,
             "Return per-column summary statistics as {column: {statistic: float}}, in column order.\n\n"
             "STRING: count, nulls, unique. INT64 and FLOAT64: count, nulls, non_finite, mean, min, max.\n"
             "BOOL: count, nulls, true, false, true_ratio. NULL_TYPE columns have no entry.")
        .def_static("from_dict", &frame_from_dict, py::arg("cols_dict"), py::arg("dtype_hints") = py::dict(),
                    py::arg("row_count") = py::none(),
                    "Build a frame from a dict of column name to values, one column per key in dict order.\n\n"
                    "cols_dict: values are lists or other iterables; None is a null. dtype_hints: column name\n"
                    "to DType; without a hint the type follows the first non-None value (bool, int, float,\n"
                    "else str). row_count: the row count every column must have, or None.\n"
                    "Raises ValueError for unequal lengths or repeated names, RuntimeError for a value that\n"
                    "does not convert to the column type (naming the column and row) or a hint that is not a\n"
                    "DType, TypeError if cols_dict or dtype_hints is no dict.");
}

}  // namespace velmor::bindings
