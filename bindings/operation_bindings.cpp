#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "py_values.hpp"
#include "registration.hpp"

// Null handling, duplicate removal, casting:

// Text cleaning, numeric and derived columns, encoding:

namespace py = pybind11;

namespace velmor::bindings {

namespace {

// ---- null handling, duplicate removal, casting ----

// ---- text cleaning, numeric and derived columns, encoding ----

}  // namespace

void register_operations(py::module_& m) {
    // drop_nulls, fill_nulls, drop_duplicates

    // strip_whitespace, normalize_case, rename_columns

    // cast_types

    // clip_numeric, combine_columns, safe_divide_columns, encode_one_hot_native, encode_ordinal_native

    (void)m;
}

}  // namespace velmor::bindings
