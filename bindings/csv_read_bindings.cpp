#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "registration.hpp"
#include "velmor/csv/csv_chunk_reader.hpp"
#include "velmor/csv/csv_config.hpp"
#include "velmor/csv/csv_reader.hpp"
#include "velmor/frame.hpp"

namespace py = pybind11;

namespace velmor::bindings {

namespace {

void register_bad_row(py::module_& m) {
    guarded_class<BadRow>(m, "BadRow")
        .def_readonly("row", &BadRow::row)
        .def_readonly("expected", &BadRow::expected)
        .def_readonly("actual", &BadRow::actual);
}

void register_csv_config(py::module_& m) {
    // pybind11's own casters give the conversions and messages wanted here:
    // char from a one-character str (Latin-1 range) or one-byte bytes, read
    // back as Latin-1; optionals as None; lists and maps copied both ways.
    guarded_class<CsvConfig>(m, "CsvConfig")
        .def(py::init<>())
        .def_readwrite("delimiter", &CsvConfig::delimiter)
        .def_readwrite("has_header", &CsvConfig::has_header)
        .def_readwrite("dtype", &CsvConfig::dtype)
        .def_readwrite("usecols", &CsvConfig::usecols)
        .def_readwrite("nrows", &CsvConfig::nrows)
        .def_readwrite("skip_rows", &CsvConfig::skip_rows)
        .def_readwrite("encoding", &CsvConfig::encoding)
        .def_readwrite("trim_headers", &CsvConfig::trim_headers)
        .def_readwrite("decimal_separator", &CsvConfig::decimal_separator)
        .def_readwrite("thousands_separator", &CsvConfig::thousands_separator)
        .def_readwrite("sample_size", &CsvConfig::sample_size)
        .def_readwrite("mode", &CsvConfig::mode)
        .def_readwrite("encoding_errors", &CsvConfig::encoding_errors)
        .def_readwrite("null_values", &CsvConfig::null_values);
}

py::tuple read_file(const CsvReader& reader, const std::string& path, const std::string& on_bad_lines) {
    std::pair<Frame, std::vector<BadRow>> result;
    {
        py::gil_scoped_release release;
        result = reader.read(path, on_bad_lines);
    }
    py::list bad_rows;
    for (const auto& b : result.second) bad_rows.append(py::cast(b));
    return py::make_tuple(py::cast(std::move(result.first)), std::move(bad_rows));
}

py::tuple scan_file(const CsvReader& reader, const std::string& path, const std::string& on_bad_lines) {
    std::pair<SchemaTypes, std::vector<std::string>> result;
    {
        py::gil_scoped_release release;
        result = reader.scan_schema(path, on_bad_lines);
    }
    py::dict schema;
    for (const auto& [name, type_name] : result.first) schema[py::str(name)] = py::str(type_name);
    py::list warnings;
    for (const auto& w : result.second) warnings.append(py::str(w));
    return py::make_tuple(std::move(schema), std::move(warnings));
}

void register_csv_reader(py::module_& m, const py::object& default_config) {
    guarded_class<CsvReader>(m, "CsvReader")
        .def(py::init<const CsvConfig&>(), py::arg("config") = default_config)
        .def("read", &read_file, py::arg("path"), py::arg("on_bad_lines") = "error")
        .def("scan_schema", &scan_file, py::arg("path"), py::arg("on_bad_lines") = "error");
}

py::object next_chunk(CsvChunkReader& reader, std::uint64_t chunksize, const std::string& on_bad_lines) {
    std::optional<CsvChunk> chunk;
    {
        py::gil_scoped_release release;
        chunk = reader.next_chunk(chunksize, on_bad_lines);
    }
    if (!chunk) return py::none();
    py::list bad_rows;
    for (const auto& b : chunk->second) bad_rows.append(py::cast(b));
    return py::make_tuple(py::cast(std::move(chunk->first)), std::move(bad_rows));
}

void register_chunk_reader(py::module_& m, const py::object& default_config) {
    guarded_class<CsvChunkReader>(m, "CsvChunkReader")
        .def(py::init<const CsvConfig&>(), py::arg("config") = default_config)
        .def("open",
             [](CsvChunkReader& reader, const std::string& path) {
                 py::gil_scoped_release release;
                 reader.open(path);
             })
        .def("next_chunk", &next_chunk, py::arg("chunksize"), py::arg("on_bad_lines") = "error")
        .def("close", &CsvChunkReader::close);
}

}  // namespace

void register_csv_reading(py::module_& m) {
    register_bad_row(m);
    register_csv_config(m);
    // One default configuration object shared by the reader constructors.
    const py::object default_config = py::cast(CsvConfig{});
    register_csv_reader(m, default_config);
    register_chunk_reader(m, default_config);
}

}  // namespace velmor::bindings
