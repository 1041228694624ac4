#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "py_values.hpp"
#include "registration.hpp"

// Null handling, duplicate removal, casting:

// Text cleaning, numeric and derived columns, encoding:
#include "velmor/ops/encoding.hpp"
#include "velmor/ops/numeric.hpp"
#include "velmor/ops/text_cleaning.hpp"

namespace py = pybind11;

namespace velmor::bindings {

namespace {

// ---- null handling, duplicate removal, casting ----

// ---- text cleaning, numeric and derived columns, encoding ----
// Converted arguments in hand, the native call runs without the GIL; the
// result frame is moved into its Python object once the GIL is back.
template <class F>
Frame without_gil(F&& call) {
    py::gil_scoped_release release;
    return call();
}

}  // namespace

void register_operations(py::module_& m) {
    // drop_nulls, fill_nulls, drop_duplicates

    // strip_whitespace, normalize_case, rename_columns
    m.def(
        "strip_whitespace",
        [](const Frame& frame, const Subset& subset) { return without_gil([&] { return strip_whitespace(frame, subset); }); },
        py::arg("frame"), py::arg("subset") = py::none());
    m.def(
        "normalize_case",
        [](const Frame& frame, const Subset& subset, const std::string& case_type) {
            return without_gil([&] { return normalize_case(frame, subset, case_type); });
        },
        py::arg("frame"), py::arg("subset") = py::none(), py::arg("case_type") = "lower");
    m.def("rename_columns", &rename_columns, py::arg("frame"), py::arg("mapping"));

    // cast_types

    // clip_numeric, combine_columns, safe_divide_columns, encode_one_hot_native, encode_ordinal_native
    m.def(
        "clip_numeric",
        [](const Frame& frame, std::optional<double> lower, std::optional<double> upper, const Subset& subset) {
            return without_gil([&] { return clip_numeric(frame, lower, upper, subset); });
        },
        py::arg("frame"), py::arg("lower") = py::none(), py::arg("upper") = py::none(), py::arg("subset") = py::none());
    m.def(
        "combine_columns",
        [](const Frame& frame, const std::vector<std::string>& subset, const std::string& separator,
           const std::string& output_column) {
            return without_gil([&] { return combine_columns(frame, subset, separator, output_column); });
        },
        py::arg("frame"), py::arg("subset"), py::arg("separator"), py::arg("output_column"));
    m.def(
        "safe_divide_columns",
        [](const Frame& frame, const std::string& numerator, const std::string& denominator,
           const std::string& output_column, double fill_value) {
            return without_gil(
                [&] { return safe_divide_columns(frame, numerator, denominator, output_column, fill_value); });
        },
        py::arg("frame"), py::arg("numerator"), py::arg("denominator"), py::arg("output_column"),
        py::arg("fill_value") = 0.0);
    m.def(
        "encode_one_hot_native",
        [](const Frame& frame, const std::vector<std::string>& column_names) {
            return without_gil([&] { return encode_one_hot_native(frame, column_names); });
        },
        py::arg("frame"), py::arg("column_names"));
    m.def(
        "encode_ordinal_native",
        [](const Frame& frame, const std::vector<std::string>& column_names, const OrdinalMappings& ordinal_mappings) {
            return without_gil([&] { return encode_ordinal_native(frame, column_names, ordinal_mappings); });
        },
        py::arg("frame"), py::arg("column_names"), py::arg("ordinal_mappings"));

    (void)m;
}

}  // namespace velmor::bindings
