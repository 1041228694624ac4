#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "registration.hpp"
#include "velmor/csv/csv_write_config.hpp"
#include "velmor/csv/csv_writer.hpp"

namespace py = pybind11;

namespace velmor::bindings {

void register_csv_writing(py::module_& m) {
    // pybind11's own casters give the conversions wanted here: a char reads
    // back as Latin-1 and accepts one character up to U+00FF or one byte; a
    // bool accepts any object with a truth value.
    guarded_class<CsvWriteConfig>(m, "CsvWriteConfig")
        .def(py::init<>())
        .def_readwrite("delimiter", &CsvWriteConfig::delimiter)
        .def_readwrite("write_header", &CsvWriteConfig::write_header)
        .def_readwrite("line_terminator", &CsvWriteConfig::line_terminator)
        .def_readwrite("escape_formulas", &CsvWriteConfig::escape_formulas);

    // The default argument is cast once here, so every call shares one
    // default configuration; the constructor copies it.
    guarded_class<CsvWriter>(m, "CsvWriter")
        .def(py::init<const CsvWriteConfig&>(), py::arg("config") = CsvWriteConfig())
        .def("write", &CsvWriter::write);
}

}  // namespace velmor::bindings
