#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "registration.hpp"
#include "signal_checks.hpp"
#include "velmor/csv/csv_write_config.hpp"
#include "velmor/csv/csv_writer.hpp"

namespace py = pybind11;

namespace velmor::bindings {

void register_csv_writing(py::module_& m) {
    // pybind11's own casters give the conversions wanted here: a char reads
    // back as Latin-1 and accepts one character up to U+00FF or one byte; a
    // bool accepts any object with a truth value.
    guarded_class<CsvWriteConfig>(m, "CsvWriteConfig", "Settings of the CSV writer. Writers copy it when they are built.")
        .def(py::init<>(), "Create a configuration with the default settings.")
        .def_readwrite("delimiter", &CsvWriteConfig::delimiter,
                       "Field separator, one character up to U+00FF (default \",\").\n\n"
                       "Raises ValueError on assignment of None, an empty or a longer text.")
        .def_readwrite("write_header", &CsvWriteConfig::write_header,
                       "Whether a header record of column names is written (default True).")
        .def_readwrite("line_terminator", &CsvWriteConfig::line_terminator,
                       "Text written after each record (default \"\\n\").")
        .def_readwrite("escape_formulas", &CsvWriteConfig::escape_formulas,
                       "Whether text cells that start like a spreadsheet formula get a leading \"'\" (default False).");

    // The default argument is cast once here, so every call shares one
    // default configuration; the constructor copies it.
    guarded_class<CsvWriter>(m, "CsvWriter", "Writes frames to CSV files.")
        .def(py::init<const CsvWriteConfig&>(), py::arg_v("config", CsvWriteConfig(), "CsvWriteConfig()"),
             "Create a writer with a copy of config.")
        .def(
            "write",
            [](const CsvWriter& writer, const Frame& frame, const std::string& path) {
                const Frame::Reading reading(frame);
                py::gil_scoped_release release;
                const SignalChecks checks;
                writer.write(frame, path);
            },
            py::arg("frame"), py::arg("path"), py::pos_only(),
             "Write frame to the file at path, replacing it; nulls are written as empty fields.\n\n"
             "Raises RuntimeError if the file cannot be opened or written.");
}

}  // namespace velmor::bindings
