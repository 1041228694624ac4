/*
 * Exposes CSV reading to Python: the settings, the records of malformed rows, a whole-file reader
 * and a chunked reader. The reading calls share one path: the native reader runs with the GIL
 * released and SignalChecks in scope, then the result is turned into Python objects once the GIL
 * is held again. The whole-file reader is used through const references, while the chunked one
 * changes with each call and can take a chunk back when a signal interrupts its delivery.
 * Registration order matters, because the default configuration is cast to Python before the
 * reader constructors that use it are defined.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "registration.hpp"
#include "signal_checks.hpp"
#include "velmor/csv/csv_chunk_reader.hpp"
#include "velmor/csv/csv_config.hpp"
#include "velmor/csv/csv_reader.hpp"
#include "velmor/frame.hpp"

namespace py = pybind11;

namespace velmor::bindings {

namespace {

// Result types as the generated signatures show them.
using ReadResult = py::typing::Tuple<Frame, py::typing::List<BadRow>>;
using ScanResult = py::typing::Tuple<py::typing::Dict<py::str, py::str>, py::typing::List<py::str>>;

// No constructor is bound and the fields are read-only, so Python sees these objects only as
// results that read_file and next_chunk cast.
void register_bad_row(py::module_& m) {
    guarded_class<BadRow>(m, "BadRow",
                       "A malformed row reported by a reader: its record number and field counts.\n\n"
                       "Made only by the readers; calling BadRow() raises TypeError.")
        .def_readonly("row", &BadRow::row, "1-based record number of the row in the file (int).")
        .def_readonly("expected", &BadRow::expected, "Number of fields the header (or first row) has (int).")
        .def_readonly("actual", &BadRow::actual, "Number of fields the row has (int).");
}

// The properties bind straight to the struct's members, so an assignment checks only that the
// value converts to the member's type. A mode or encoding_errors text outside the named ones is
// therefore accepted here and takes effect only when a reader uses it.
void register_csv_config(py::module_& m) {
    // pybind11's own casters give the conversions and messages wanted here:
    // char from a one-character str (Latin-1 range) or one-byte bytes, read
    // back as Latin-1; optionals as None; lists and maps copied both ways.
    guarded_class<CsvConfig>(m, "CsvConfig",
                          "Settings of the CSV readers. Readers copy it when they are built.\n\n"
                          "Properties read back new objects: assign a new list or dict to change one.")
        .def(py::init<>(), "Create a configuration with the default settings.")
        .def_readwrite("delimiter", &CsvConfig::delimiter,
                       "Field separator, one character up to U+00FF (default \",\").\n\n"
                       "Raises ValueError on assignment of None, an empty or a longer text.")
        .def_readwrite("has_header", &CsvConfig::has_header,
                       "Whether the first record holds the column names (default True).")
        .def_readwrite("dtype", &CsvConfig::dtype,
                       "Column name to forced type name (\"string\", \"int64\", \"float64\", \"bool\"), or None.")
        .def_readwrite("usecols", &CsvConfig::usecols,
                       "Names of the columns to read, in output order, or None for all.")
        .def_readwrite("nrows", &CsvConfig::nrows, "Maximum number of data rows to read, or None.")
        .def_readwrite("skip_rows", &CsvConfig::skip_rows, "Number of data rows to skip first, or None.")
        .def_readwrite("encoding", &CsvConfig::encoding,
                       "Input encoding name (default \"utf-8\"); stored only: input is always read as UTF-8.")
        .def_readwrite("trim_headers", &CsvConfig::trim_headers,
                       "Whether whitespace around header names is removed (default True).")
        .def_readwrite("decimal_separator", &CsvConfig::decimal_separator,
                       "Decimal separator of numbers, one character (default \".\").")
        .def_readwrite("thousands_separator", &CsvConfig::thousands_separator,
                       "Thousands separator of numbers, one character, or None (default).")
        .def_readwrite("sample_size", &CsvConfig::sample_size,
                       "Data rows scan_schema looks at, or None for the default of 100.")
        .def_readwrite("mode", &CsvConfig::mode,
                       "Row-length policy: \"strict\" (default) reports short and long rows as bad rows; any\n"
                       "other text pads short rows with empty fields (long rows stay bad rows).")
        .def_readwrite("encoding_errors", &CsvConfig::encoding_errors,
                       "Invalid UTF-8 in a field: \"strict\" (default) fails the read, \"replace\" puts U+FFFD,\n"
                       "any other text drops the bytes.")
        .def_readwrite("null_values", &CsvConfig::null_values,
                       "Field texts read as null, or None (default): then only the empty field is null.");
}

ReadResult read_file(const CsvReader& reader, const std::string& path, const std::string& on_bad_lines) {
    // Declared outside the block so that it outlives the GIL release: the reader fills it without
    // the GIL, and the conversion below needs the GIL.
    std::pair<Frame, std::vector<BadRow>> result;
    {
        // path and on_bad_lines are already C++ strings here, so the read touches no Python object
        // of this call while other threads run.
        py::gil_scoped_release release;
        // Declared after the release, so it is destroyed first, while the GIL is still released.
        const SignalChecks checks;
        // If this throws, unwinding leaves the block and takes the GIL back before pybind11
        // translates the exception.
        result = reader.read(path, on_bad_lines);
    }
    py::list bad_rows;
    // Casting a const lvalue copies the BadRow, so the Python object does not depend on result,
    // which dies on return.
    for (const auto& b : result.second) bad_rows.append(py::cast(b));
    // The frame is passed as an rvalue so that pybind11 takes its move path instead of copying the
    // whole table.
    return py::make_tuple(py::cast(std::move(result.first)), std::move(bad_rows));
}

ScanResult scan_file(const CsvReader& reader, const std::string& path, const std::string& on_bad_lines) {
    std::pair<SchemaTypes, std::vector<std::string>> result;
    {
        py::gil_scoped_release release;
        const SignalChecks checks;
        result = reader.scan_schema(path, on_bad_lines);
    }
    // One str per type name, shared by the columns of that type: a file may
    // have millions of columns.
    py::dict schema;
    // Holds one entry per distinct type name, so the linear search below stays short however many
    // columns there are.
    std::vector<std::pair<std::string, py::str>> type_texts;
    for (const auto& [name, type_name] : result.first) {
        // For columns a: int64, b: float64, c: int64, the first two each add an entry and c finds
        // the one a made, so three columns share two str objects.
        auto it = std::find_if(type_texts.begin(), type_texts.end(), [&](const auto& t) { return t.first == type_name; });
        // emplace may reallocate the vector, so its returned iterator replaces the old one, which
        // would no longer be valid.
        if (it == type_texts.end()) it = type_texts.emplace(type_texts.end(), type_name, py::str(type_name));
        // Stores another reference to the shared str. If a name repeats, the dict keeps its first
        // position and the last type assigned.
        schema[py::str(name)] = it->second;
    }
    py::list warnings;
    for (const auto& w : result.second) warnings.append(py::str(w));
    return py::make_tuple(std::move(schema), std::move(warnings));
}

// default_config must already be a Python object of the registered CsvConfig type. The text
// "CsvConfig()" is what the signature shows; without it pybind11 would print the object's repr.
void register_csv_reader(py::module_& m, const py::object& default_config) {
    guarded_class<CsvReader>(m, "CsvReader", "Reads whole CSV files into frames, with type inference.")
        .def(py::init<const CsvConfig&>(), py::arg_v("config", default_config, "CsvConfig()"),
             "Create a reader with a copy of config.")
        .def("read", &read_file, py::arg("path"), py::arg("on_bad_lines") = "error",
             "Read the file at path into a frame; returns (frame, bad rows).\n\n"
             "on_bad_lines: \"error\" raises on a row of the wrong length; any other value (\"warn\",\n"
             "\"skip\") leaves it out and reports it. Raises RuntimeError for a missing file or malformed input.")
        .def("scan_schema", &scan_file, py::arg("path"), py::arg("on_bad_lines") = "error",
             "Infer column types from the header and a sample of rows without reading the file.\n\n"
             "Returns ({column: type name}, warnings). on_bad_lines: \"error\" raises on a bad row,\n"
             "\"warn\" skips it with a warning, \"skip\" skips it silently.\n"
             "Raises RuntimeError for a missing file or malformed input.");
}

// Reads without the GIL, then checks for signals, and only then converts. The order ensures that a
// chunk is either still whole when it goes back to the reader or on its way to the caller.
py::typing::Optional<ReadResult> next_chunk(CsvChunkReader& reader, std::uint64_t chunksize,
                                            const std::string& on_bad_lines) {
    std::optional<CsvChunk> chunk;
    {
        py::gil_scoped_release release;
        const SignalChecks checks;
        chunk = reader.next_chunk(chunksize, on_bad_lines);
    }
    // An empty optional means the end of the input. There is no chunk to lose, so this return
    // needs no signal check of its own.
    if (!chunk) return py::none();
    // A signal that came as the chunk was read would be raised on the way
    // back, dropping the chunk: it is raised here instead, and the chunk is
    // kept for the next call.
    if (PyErr_CheckSignals() != 0) {
        // Must come before the throw: chunk is a local, and unwinding would destroy the rows it
        // holds.
        reader.put_back(std::move(*chunk));
        // PyErr_CheckSignals has left the handler's exception set, such as KeyboardInterrupt;
        // error_already_set picks it up and carries it to the caller.
        throw py::error_already_set();
    }
    // From here on the chunk is consumed: its frame is moved out below, so it can no longer be put
    // back.
    py::list bad_rows;
    for (const auto& b : chunk->second) bad_rows.append(py::cast(b));
    return py::make_tuple(py::cast(std::move(chunk->first)), std::move(bad_rows));
}

void register_chunk_reader(py::module_& m, const py::object& default_config) {
    guarded_class<CsvChunkReader>(m, "CsvChunkReader",
                               "Reads a large CSV file in chunks of rows. Column types are inferred from\n"
                               "the first chunk and locked for the rest of the file.")
        .def(py::init<const CsvConfig&>(), py::arg_v("config", default_config, "CsvConfig()"),
             "Create a closed reader with a copy of config.")
        .def(
            "open",
            [](CsvChunkReader& reader, const std::string& path) {
                // Opening also reads the header, so it can wait on the file just as the reads do
                // and gets the same GIL release and signal handling.
                py::gil_scoped_release release;
                const SignalChecks checks;
                reader.open(path);
            },
            py::arg("path"), py::pos_only(),
            "Open the file at path (closing one opened before) and read its header.\n\n"
            "Raises RuntimeError for a missing file or a malformed header.")
        .def("next_chunk", &next_chunk, py::arg("chunksize"), py::arg("on_bad_lines") = "error",
             "Read up to chunksize rows; returns (frame, bad rows), or None at the end of the input.\n\n"
             "on_bad_lines as for CsvReader.read(). Raises RuntimeError if the reader is not open,\n"
             "chunksize is 0, or a value does not fit its locked column type.")
        .def("close", &CsvChunkReader::close, "Close the file; a closed reader may be opened again.");
}

}  // namespace

void register_csv_reading(py::module_& m) {
    // Registered before the readers so that their generated signatures can name BadRow as a Python
    // type; pybind11 falls back to the C++ name for a type it does not know yet.
    register_bad_row(m);
    // Has to precede the cast below, which throws for a type that is not registered.
    register_csv_config(m);
    // One default configuration object shared by the reader constructors.
    const py::object default_config = py::cast(CsvConfig{});
    // Each constructor's default argument holds its own reference, so the object outlives this
    // function's local handle.
    register_csv_reader(m, default_config);
    register_chunk_reader(m, default_config);
}

}  // namespace velmor::bindings
