/*
 * Exposes the native table operations to Python as module functions that take a Frame and hand
 * back a new one. Arguments are converted to native values while the GIL is held. Most calls then
 * go through without_gil, which marks the source frame as being read, drops the GIL and polls for
 * signals while the native function works. Casting repeats those steps in its own block because it
 * also has a list of failures to turn into Python objects, and that needs the GIL again.
 * Unsupported fill values and unknown cast policies are refused here, before the frame is touched.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "py_values.hpp"
#include "registration.hpp"
#include "signal_checks.hpp"

#include "velmor/ops/cast.hpp"
#include "velmor/ops/duplicates.hpp"
#include "velmor/ops/encoding.hpp"
#include "velmor/ops/null_handling.hpp"
#include "velmor/ops/numeric.hpp"
#include "velmor/ops/text_cleaning.hpp"

namespace py = pybind11;

namespace velmor::bindings {

namespace {

// One dict per rejected cell: column, row, value, target_dtype.
using CastFailures = py::typing::List<py::typing::Dict<py::str, py::typing::Union<py::str, py::int_>>>;

// Fill value of fill_nulls: str, bool, int, float (NumPy scalars as their
// Python kinds) or None for nothing; anything else is refused rather than
// silently filling nothing.
CellValue fill_value_to_cell(py::handle value) {
    // Bool has its own case because Python's bool is a subclass of int: True must become a bool
    // cell, not the integer 1. The Int case takes only the int64 range, so 9223372036854775807
    // converts while one more is a cast failure. There is no default label, which lets the
    // compiler warn when a ScalarKind is added without a decision here.
    switch (classify_scalar(value)) {
        case ScalarKind::None: return std::monostate{};
        case ScalarKind::Str: return text_bytes(value);
        case ScalarKind::Bool: return truth_value(value);
        case ScalarKind::Int: return int_to_int64(value);
        case ScalarKind::Float: return number_to_double(value);
        // Bytes is refused along with Other even though text_bytes would accept it, so b"x" does
        // not slip in as text.
        case ScalarKind::Bytes:
        case ScalarKind::Other: break;
    }
    throw py::type_error(std::string("fill_nulls value must be None, str, bool, int or float, not ") +
                         Py_TYPE(value.ptr())->tp_name);
}

// The match is exact and case-sensitive: "Raise" is refused like any unknown word. It throws a
// Python exception type, so call it with the GIL held.
CastErrors cast_policy(const std::string& errors) {
    if (errors == "raise") return CastErrors::RAISE;
    if (errors == "coerce") return CastErrors::COERCE;
    if (errors == "report") return CastErrors::REPORT;
    throw py::value_error("errors must be 'raise', 'coerce', or 'report', got: '" + errors + "'");
}

// Needs the GIL, since every step creates Python objects. The list keeps the order of the vector
// and is empty when there were no failures. Each failure gets a fresh dict, so a caller who edits
// one entry does not change another.
CastFailures failures_to_list(const std::vector<CastFailure>& failures) {
    CastFailures out;
    for (const auto& f : failures) {
        py::dict d;
        d["column"] = cell_to_py(f.column);
        d["row"] = py::int_(f.row);
        d["value"] = cell_to_py(f.value);
        d["target_dtype"] = cell_to_py(f.target_dtype);
        out.append(std::move(d));
    }
    return out;
}

// Converted arguments in hand, the native call runs without the GIL; the
// result frame is moved into its Python object once the GIL is back. The
// frame read is marked in use first, while the GIL is still held, so that
// another thread's add_column on it is refused instead of changing it
// under the call.
template <class F>
Frame without_gil(const Frame& frame, F&& call) {
    // The order of these three locals matters, because they are destroyed in reverse: signal
    // polling ends, the GIL is taken back, and only then is the reading mark removed, again under
    // the GIL. The same happens when call() throws, so the exception leaves this function with the
    // GIL held, as pybind11 needs to translate it.
    const Frame::Reading reading(frame);
    py::gil_scoped_release release;
    const SignalChecks checks;
    return call();
}

}  // namespace

// Registered in the module's order of operations. Every parameter has a name;
// all but fill_nulls and rename_columns run without the GIL.
void register_operations(py::module_& m) {
    m.def(
        "drop_nulls",
        [](const Frame& frame, const Subset& subset) {
            // The lambda may capture by reference because without_gil runs it before returning,
            // while the arguments are still alive. Nothing inside it may touch a Python object, as
            // the GIL is released by then.
            return without_gil(frame, [&] { return drop_nulls(frame, subset); });
        },
        py::arg("frame"), py::arg("subset") = py::none(),
        "Return a new frame without the rows that hold a null in any of the subset columns.\n\n"
        "subset: column names to check, or None for all. Raises ValueError for an empty subset,\n"
        "IndexError \"Column not found: {name}\" for an unknown name.");
    m.def(
        "fill_nulls",
        [](const Frame& frame, py::handle value, const Subset& subset) {
            const CellValue cell = fill_value_to_cell(value);
            // The GIL stays held for this call, so there is no reading mark or release; the scope
            // only lets a long fill be interrupted.
            const SignalChecks checks;
            return fill_nulls(frame, cell, subset);
        },
        py::arg("frame"), py::arg("value"), py::arg("subset") = py::none(),
        "Return a new frame with the nulls of the subset columns (None: all) replaced by value.\n\n"
        "value: str, bool, int or float, converted to each column's type; None fills nothing.\n"
        "Raises ValueError if value does not fit a column's type, IndexError for an unknown name,\n"
        "TypeError for a value of another type.");
    // For rows a, b, a, "first" keeps rows 0 and 1, "last" keeps rows 1 and 2, and "none" keeps
    // only row 1.
    m.def(
        "drop_duplicates",
        [](const Frame& frame, const Subset& subset, const std::string& keep) {
            return without_gil(frame, [&] { return drop_duplicates(frame, subset, keep); });
        },
        py::arg("frame"), py::arg("subset") = py::none(), py::arg("keep") = "first",
        "Return a new frame without repeated rows, comparing the subset columns (None: all).\n\n"
        "keep: \"first\" or \"last\" keeps that row of each group, \"none\" drops the whole group.\n"
        "Raises ValueError for another keep or an empty subset, IndexError for an unknown name.");

    m.def(
        "strip_whitespace",
        [](const Frame& frame, const Subset& subset) {
            return without_gil(frame, [&] { return strip_whitespace(frame, subset); });
        },
        py::arg("frame"), py::arg("subset") = py::none(),
        "Return a new frame with ASCII whitespace trimmed from both ends of the text cells.\n\n"
        "subset: the columns to trim, or None for all; other types are left alone.\n"
        "Raises IndexError \"Column not found: {name}\" for an unknown name.");
    m.def(
        "normalize_case",
        [](const Frame& frame, const Subset& subset, const std::string& case_type) {
            return without_gil(frame, [&] { return normalize_case(frame, subset, case_type); });
        },
        py::arg("frame"), py::arg("subset") = py::none(), py::arg("case_type") = "lower",
        "Return a new frame with the text cells of the subset columns (None: all) in another case.\n\n"
        "case_type: \"lower\", \"upper\" or \"title\"; only ASCII letters change.\n"
        "Raises ValueError for another case_type, IndexError for an unknown name.");
    // Bound directly, without a reading mark, a GIL release or signal polling. As the renames
    // apply all at once, {"a": "b", "b": "a"} swaps two names instead of merging them.
    m.def("rename_columns", &rename_columns, py::arg("frame"), py::arg("mapping"),
          "Return a new frame with columns renamed all at once by mapping (old name to new name).\n\n"
          "Names not in the frame are ignored and the new names are not checked. Raises TypeError\n"
          "if mapping is not a mapping of str to str.");

    m.def(
        "cast_types",
        [](const Frame& frame, const CastMapping& mapping,
           const std::string& errors) -> py::typing::Tuple<Frame, CastFailures> {
            // Decoded first, so a wrong errors word raises even when mapping is empty.
            const CastErrors policy = cast_policy(errors);
            // Declared outside the block so that it outlives the release. The closing brace brings
            // the GIL back, which failures_to_list and py::cast below depend on.
            std::pair<Frame, std::vector<CastFailure>> result;
            {
                const Frame::Reading reading(frame);
                py::gil_scoped_release release;
                const SignalChecks checks;
                result = cast_types(frame, mapping, policy);
            }
            py::list failures = failures_to_list(result.second);
            // Moving the frame into its Python object avoids copying its columns.
            return py::make_tuple(py::cast(std::move(result.first)), std::move(failures));
        },
        py::arg("frame"), py::arg("mapping"), py::arg("errors") = "raise",
        "Cast columns through their text forms; returns (new frame, failures).\n\n"
        "mapping: column name to \"string\", \"int64\", \"float64\" or \"bool\"; names of no column are\n"
        "ignored. A float's text has six decimals and a bool's is true or false, so a float column\n"
        "never casts to int64 or bool, nor a bool column to int64 or float64. errors: \"raise\" fails on\n"
        "the first bad cell, \"coerce\" makes it null, \"report\" makes it null and lists it as a dict\n"
        "{column, row, value, target_dtype}, row counting frame rows from 0. Raises ValueError for\n"
        "another errors, another target name of a column of the frame, or a bad cell under \"raise\";\n"
        "TypeError if mapping is not of str to str.");

    m.def(
        "clip_numeric",
        [](const Frame& frame, std::optional<double> lower, std::optional<double> upper, const Subset& subset) {
            return without_gil(frame, [&] { return clip_numeric(frame, lower, upper, subset); });
        },
        py::arg("frame"), py::arg("lower") = py::none(), py::arg("upper") = py::none(), py::arg("subset") = py::none(),
        "Return a new frame with the numeric subset columns (None: all) clipped to [lower, upper].\n\n"
        "lower, upper: bounds, None for no bound. Raises ValueError if a bound for an INT64 column\n"
        "is not a finite integral int64 value, IndexError for an unknown name.");
    m.def(
        "combine_columns",
        [](const Frame& frame, const std::vector<std::string>& subset, const std::string& separator,
           const std::string& output_column) {
            return without_gil(frame, [&] { return combine_columns(frame, subset, separator, output_column); });
        },
        py::arg("frame"), py::arg("subset"), py::arg("separator"), py::arg("output_column"),
        "Return a new frame with a text column output_column appended that joins the subset cells.\n\n"
        "subset: the source columns in joining order; separator: text put between the cells, also\n"
        "next to a null, which adds no text; a row of nulls gives null. An existing column of that\n"
        "name stays, and a lookup by name finds the new one. Raises IndexError for an unknown name.");
    // With the default fill, 6 / 3 gives 2.0 and 5 / 0 gives 0.0. Unlike combine_columns, this
    // replaces an existing output column.
    m.def(
        "safe_divide_columns",
        [](const Frame& frame, const std::string& numerator, const std::string& denominator,
           const std::string& output_column, double fill_value) {
            return without_gil(
                frame, [&] { return safe_divide_columns(frame, numerator, denominator, output_column, fill_value); });
        },
        py::arg("frame"), py::arg("numerator"), py::arg("denominator"), py::arg("output_column"),
        py::arg("fill_value") = 0.0,
        "Return a new frame with a float64 column output_column = numerator / denominator.\n\n"
        "fill_value is used where either cell is null or the denominator is 0. An existing\n"
        "output_column is replaced. Raises ValueError for non-numeric columns, IndexError for an\n"
        "unknown name.");
    // A column c holding b, a, b gains c_a = 0, 1, 0 and c_b = 1, 0, 1.
    m.def(
        "encode_one_hot_native",
        [](const Frame& frame, const std::vector<std::string>& column_names) {
            return without_gil(frame, [&] { return encode_one_hot_native(frame, column_names); });
        },
        py::arg("frame"), py::arg("column_names"),
        "Return a new frame with 0/1 int64 columns \"{column}_{category}\" appended, one per distinct\n"
        "value of each listed text column, in sorted order. Raises ValueError for a non-STRING\n"
        "column or a generated name that exists already, IndexError for an unknown name.");
    // With {"size": {"S": 0, "L": 2}}, the cells S, L give size_ordinal = 0, 2, while a cell M
    // raises because it has no code.
    m.def(
        "encode_ordinal_native",
        [](const Frame& frame, const std::vector<std::string>& column_names, const OrdinalMappings& ordinal_mappings) {
            return without_gil(frame, [&] { return encode_ordinal_native(frame, column_names, ordinal_mappings); });
        },
        py::arg("frame"), py::arg("column_names"), py::arg("ordinal_mappings"),
        "Return a new frame with an int64 code column \"{column}_ordinal\" appended per listed column.\n\n"
        "ordinal_mappings: column name to {category: code}. Raises ValueError for a non-STRING\n"
        "column, a missing mapping or category, or a name conflict; IndexError for an unknown name.");
}

}  // namespace velmor::bindings
