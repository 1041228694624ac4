/*
 * Hands frames, columns and the chunks of an open CSV reader to Arrow consumers as capsules, and
 * builds frames from objects that offer such capsules. An export of a frame or column first takes
 * a snapshot; a consumer's later call settles the layout against the requested schema and wraps
 * the C structures in new capsules. A chunk stream keeps the reader instead and reads inside the
 * consumer's pulls, so it has to manage the GIL, signals and errors itself. Imports move the
 * structures out of their capsules with the GIL held and read them without it.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "arrow_capsules.hpp"
#include "arrow_exporters.hpp"
#include "registration.hpp"
#include "signal_checks.hpp"
#include "velmor/arrow/batch_stream.hpp"
#include "velmor/arrow/c_export.hpp"
#include "velmor/arrow/frame_import.hpp"
#include "velmor/csv/csv_chunk_reader.hpp"
#include "velmor/interrupt.hpp"

namespace py = pybind11;

namespace velmor::bindings {

namespace {

using arrow::ArrowArray;
using arrow::ArrowArrayStream;
using arrow::ArrowSchema;
using arrow::FrameExport;

using ArrayPair = py::typing::Tuple<py::capsule, py::capsule>;

// Native work on a snapshot of the data, without the GIL.
template <class F>
auto without_gil(F f) {
    // f must not touch Python objects. checks is declared second, so it is destroyed before the
    // GIL is taken back, also when f throws.
    py::gil_scoped_release release;
    const SignalChecks checks;
    return f();
}

// as_struct must be the value the layout was made with.
py::capsule schema_capsule(const FrameExport& exported, const arrow::ExportLayout& layout, bool as_struct) {
    return make_capsule<ArrowSchema>([&](ArrowSchema* out) {
        if (as_struct) {
            arrow::export_struct_schema(exported, layout, out);
        } else {
            // Index 0 is the only column: exports that are not structs come from
            // FrameExport::of_column.
            arrow::export_column_schema(exported, 0, layout, out);
        }
    });
}

// One layout serves both capsules, because the schema has to describe the very buffers of the
// array. If a request turns a STRING column from 64-bit to 32-bit offsets, both halves must change
// together.
ArrayPair array_pair(const FrameExport& exported, py::handle requested, bool as_struct) {
    const arrow::ExportLayout layout = arrow::layout_for(exported, requested_schema(requested), as_struct);
    py::capsule schema = schema_capsule(exported, layout, as_struct);
    // If this throws, the schema capsule is destroyed on the way out and releases its structure.
    py::capsule array = make_capsule<ArrowArray>([&](ArrowArray* out) {
        if (as_struct) {
            arrow::export_struct_array(exported, layout, out);
        } else {
            arrow::export_column_array(exported, 0, layout, out);
        }
    });
    return py::make_tuple(std::move(schema), std::move(array));
}

py::capsule frame_stream(const FrameExporter& self, py::handle requested) {
    const ArrowSchema* request = requested_schema(requested);
    return make_capsule<ArrowArrayStream>([&](ArrowArrayStream* out) {
        // The lambda owns a copy of the export, so the stream does not depend on the exporter
        // object. The first pull finds given false and returns the batch; the second finds it true
        // and returns nullopt, the end of the stream.
        arrow::export_batch_stream([exported = self.exported, given = false]() mutable -> std::optional<FrameExport> {
            if (std::exchange(given, true)) return std::nullopt;
            return exported;
        }, request, out);
    });
}

// The source of a chunk stream. Consumers pull batches on any thread, with
// or without the GIL: a pull that holds it lets go while the chunk is read
// and exported. A pull on the main thread polls for signals (taking the GIL
// for an instant), where Python runs their handlers: Ctrl-C stops a stream
// that pyarrow reads without the GIL.
class ChunkSource {
public:
    // Needs the GIL. The main thread's ident is looked up here so that next() can compare it
    // without Python calls. reader_ is cast from the member, as the parameter has been moved from
    // by then; this relies on reader_object_ being declared before reader_.
    ChunkSource(py::object reader, std::uint64_t rows, std::string on_bad_lines, std::shared_ptr<BadRowLog> log)
        : main_thread_(py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>()),
          reader_object_(std::move(reader)),
          reader_(reader_object_.cast<CsvChunkReader*>()),
          rows_(rows),
          on_bad_lines_(std::move(on_bad_lines)),
          log_(std::move(log)) {}
    ChunkSource(const ChunkSource&) = delete;
    ChunkSource& operator=(const ChunkSource&) = delete;
    // A consumer may release the stream on a thread of its own, or after the
    // interpreter is gone: the reader is then left to the process.
    ~ChunkSource() {
        if (Py_IsInitialized() == 0 || Py_IsFinalizing() != 0) {
            // Gives up the pointer without lowering the reference count, which would need a
            // working interpreter.
            reader_object_.release();
            return;
        }
        const py::gil_scoped_acquire gil;
        // Drops the reference while gil is still held. The member's own destructor runs after this
        // body, when gil is gone, and then has nothing left to drop.
        reader_object_ = py::object();
    }

    // The first pull comes from __arrow_c_stream__, in Python's own call:
    // its errors reach Python as they are. Later ones come from a consumer.
    std::optional<FrameExport> next() {
        // release and checks live inside the try block, so both are undone before a handler below
        // runs: a thread that came in with the GIL has it again there, and one that came without
        // it still lacks it.
        try {
            std::optional<py::gil_scoped_release> release;
            // Only a thread that holds the GIL may release it, hence the check.
            if (PyGILState_Check() != 0) release.emplace();
            std::optional<SignalChecks> checks;
            // Python runs signal handlers on the main thread only, so polling from another thread
            // would achieve nothing.
            if (PyThread_get_thread_ident() == main_thread_) {
                checks.emplace();
                // A signal that came between two pulls, before any row of
                // this chunk is read: chunks faster than the polling period
                // would otherwise never look.
                poll_interrupt_now();
            }
            std::optional<FrameExport> batch = read();
            first_ = false;
            return batch;
        } catch (py::error_already_set& e) {
            // The exchange also clears first_, so a pull after a failed first one is treated as a
            // consumer's.
            if (std::exchange(first_, false)) throw;
            // A signal handler raised (Ctrl-C): the consumer fails with its
            // name, and the interrupt is raised again for Python to see.
            const py::gil_scoped_acquire gil;
            const bool interrupted = e.matches(PyExc_KeyboardInterrupt);
            std::string message = py::str(e.type().attr("__name__"));
            // A ValueError with the text "bad" gives "ValueError: bad"; a KeyboardInterrupt
            // without text gives just its name.
            if (const std::string text = py::str(e.value()); !text.empty()) message += ": " + text;
            // Leaves no Python error pending on this thread while a C++ exception carries the
            // message to the consumer.
            e.restore();
            PyErr_Clear();
            // Only marks the interrupt as pending; its handler runs when the main thread next
            // checks for signals.
            if (interrupted) PyErr_SetInterrupt();
            throw std::runtime_error(message);
        } catch (...) {
            // Errors from C++ need no translation, so they pass unchanged on the first pull and on
            // later ones.
            first_ = false;
            throw;
        }
    }

private:
    // Runs without the GIL, so it uses reader_ and not reader_object_. Left-out rows are logged
    // before the frame is exported, and so stay on record even if the export throws.
    std::optional<FrameExport> read() {
        std::optional<CsvChunk> chunk = reader_->next_chunk(rows_, on_bad_lines_);
        if (!chunk) return std::nullopt;
        if (!chunk->second.empty()) log_->add(chunk->second);
        return FrameExport::of_frame(chunk->first);
    }

    unsigned long main_thread_;
    // True until the first pull has ended, whether with a batch, the end of the data or an error.
    bool first_ = true;
    py::object reader_object_;
    // Borrowed from reader_object_, which keeps it alive.
    CsvChunkReader* reader_;
    std::uint64_t rows_;
    std::string on_bad_lines_;
    // Shared with the ChunkExporter, so either side may go first and bad_rows() still works after
    // the stream is released.
    std::shared_ptr<BadRowLog> log_;
};

// The request is checked before taken is set, so a wrong argument raises TypeError and leaves the
// stream available.
py::capsule chunk_stream(ChunkExporter& self, py::handle requested) {
    const ArrowSchema* request = requested_schema(requested);
    if (self.taken) {
        throw std::runtime_error("The chunk stream was taken already: the chunks of a reader can be read once");
    }
    // Set before anything is read: a first chunk that fails may have moved the reader on, so the
    // stream counts as taken even then.
    self.taken = true;
    // ChunkSource cannot be copied, so the lambda below holds it through a shared pointer.
    auto source = std::make_shared<ChunkSource>(self.reader, self.rows, self.on_bad_lines, self.bad_rows);
    return make_capsule<ArrowArrayStream>([&](ArrowArrayStream* out) {
        arrow::export_batch_stream([source]() { return source->next(); }, request, out);
    });
}

// The clone is made with the GIL held. Once it is released, other Python threads may change the
// caller's frame while the snapshot is being exported.
FrameExporter export_frame(const Frame& frame) {
    Frame snapshot = frame.clone();  // shares the stored values
    return FrameExporter{without_gil([&] { return FrameExport::of_frame(snapshot); })};
}

// Works like export_frame, but the result holds a single column, which the calls with index 0 rely
// on.
ColumnExporter export_column(const Column& column) {
    Column snapshot = column.clone();
    return ColumnExporter{without_gil([&] { return FrameExport::of_column(snapshot); })};
}

// Reads nothing and checks neither rows nor on_bad_lines: both reach next_chunk() with the first
// pull. Holding the Python object keeps the reader alive for as long as the exporter exists.
ChunkExporter export_chunks(CsvChunkReader& reader, std::uint64_t rows, std::string on_bad_lines) {
    ChunkExporter out;
    out.reader = py::cast(&reader, py::return_value_policy::reference);  // the caller's own Python object
    out.rows = rows;
    out.on_bad_lines = std::move(on_bad_lines);
    return out;
}

// The stream method wins when an object offers both. The type's name is fetched first because the
// error messages are built from it.
Frame to_frame(py::handle source) {
    const std::string type = py::str(py::type::handle_of(source).attr("__name__"));
    if (py::hasattr(source, "__arrow_c_stream__")) {
        const py::object capsule = source.attr("__arrow_c_stream__")();
        // Taking the structure marks the capsule's own copy as released, so only stream releases
        // it. That happens after the import has returned or thrown, with the GIL held again.
        Taken<ArrowArrayStream> stream(take_from_capsule<ArrowArrayStream>(capsule, type + ".__arrow_c_stream__()"));
        return without_gil([&] { return arrow::import_stream(stream.get()); });
    }
    if (py::hasattr(source, "__arrow_c_array__")) {
        const py::object pair = source.attr("__arrow_c_array__")();
        const std::string method = type + ".__arrow_c_array__()";
        // The borrow below does no type check of its own, so this test has to come first.
        if (!py::isinstance<py::tuple>(pair) || py::len(pair) != 2) {
            throw py::type_error(method + " did not return a tuple of two capsules");
        }
        const py::tuple capsules = py::reinterpret_borrow<py::tuple>(pair);
        // Each structure gets its owner at once: if the second capsule is refused, the schema
        // already taken is still released.
        Taken<ArrowSchema> schema(take_from_capsule<ArrowSchema>(capsules[0], method));
        Taken<ArrowArray> array(take_from_capsule<ArrowArray>(capsules[1], method));
        return without_gil([&] { return arrow::import_array(schema.get(), array.get()); });
    }
    throw py::type_error("to_frame() needs an object with __arrow_c_stream__ or __arrow_c_array__, not " + type);
}

// Shared ending of the method docstrings. The joined strings are temporaries, which is enough
// because pybind11 copies the text while it defines a method.
constexpr const char* kRequestedDoc =
    "requested_schema: None, or an \"arrow_schema\" capsule; a string (32-bit offsets) asked for a\n"
    "STRING column is given when its texts fit, anything else asked for is ignored.";

void register_exporters(py::module_& arrow) {
    guarded_class<FrameExporter>(arrow, "FrameExporter",
                                 "A frame exported through the Arrow PyCapsule protocol (made by export()).\n\n"
                                 "The values are the frame's own storage, kept alive while a consumer holds them;\n"
                                 "later changes to the frame do not reach them. Each call gives new capsules.")
        .def("__arrow_c_schema__",
             [](const FrameExporter& self) {
                 // No schema can be requested here, hence nullptr. Both flags are true, as the
                 // layout and the capsule must agree on the struct form.
                 return schema_capsule(self.exported, arrow::layout_for(self.exported, nullptr, true), true);
             },
             "Return an \"arrow_schema\" capsule: a struct with one nullable field per column.")
        .def("__arrow_c_array__",
             [](const FrameExporter& self, py::handle requested) { return array_pair(self.exported, requested, true); },
             py::arg("requested_schema") = py::none(),
             (std::string("Return (\"arrow_schema\", \"arrow_array\") capsules: the frame as one struct array.\n\n") +
              kRequestedDoc).c_str())
        .def("__arrow_c_stream__", &frame_stream, py::arg("requested_schema") = py::none(),
             (std::string("Return an \"arrow_array_stream\" capsule: one record batch, none for a frame\n"
                          "without rows.\n\n") +
              kRequestedDoc).c_str());

    guarded_class<ColumnExporter>(arrow, "ColumnExporter",
                                  "A column exported through the Arrow PyCapsule protocol (made by export()).\n\n"
                                  "The values are the column's own storage, kept alive while a consumer holds\n"
                                  "them; later changes to the column do not reach them.")
        .def("__arrow_c_schema__",
             [](const ColumnExporter& self) {
                 // As for a frame, but both flags are false: the column stands alone, without a
                 // struct around it.
                 return schema_capsule(self.exported, arrow::layout_for(self.exported, nullptr, false), false);
             },
             "Return an \"arrow_schema\" capsule: a nullable field named after the column.")
        .def("__arrow_c_array__",
             [](const ColumnExporter& self, py::handle requested) { return array_pair(self.exported, requested, false); },
             py::arg("requested_schema") = py::none(),
             (std::string("Return (\"arrow_schema\", \"arrow_array\") capsules of the column.\n\n") + kRequestedDoc)
                 .c_str());

    // bad_rows() returns a copy made under the log's lock, so it can be called while a consumer
    // pulls on another thread.
    guarded_class<ChunkExporter>(arrow, "ChunkExporter",
                                 "The chunks of an open CsvChunkReader as an Arrow stream (made by export_chunks()).")
        .def("__arrow_c_stream__", &chunk_stream, py::arg("requested_schema") = py::none(),
             (std::string("Return an \"arrow_array_stream\" capsule yielding one record batch per chunk, read\n"
                          "when the consumer asks for it. The first chunk is read now, to settle the schema.\n"
                          "A chunk that fails ends the stream with its error, which the consumer raises.\n"
                          "Raises RuntimeError when called a second time.\n\n") +
              kRequestedDoc).c_str())
        .def("bad_rows", [](const ChunkExporter& self) { return self.bad_rows->rows(); },
             "Return the rows left out so far under an on_bad_lines other than \"error\", as BadRow objects.");
}

}  // namespace

void register_arrow(py::module_& m) {
    py::module_ arrow = m.def_submodule(
        "arrow",
        "Frames in and out through Arrow: the PyCapsule protocol of pyarrow, polars, pandas and DuckDB.");
    // The classes come first so that pybind11 can write their Python names into the signatures of
    // the functions below.
    register_exporters(arrow);
    // The two export overloads are tried in the order of definition: an argument that is no Frame
    // falls through to the Column one, and TypeError follows if neither fits.
    arrow.def("export", &export_frame, py::arg("frame"), py::pos_only(),
              "Export a frame through Arrow without copying its values; returns a FrameExporter.\n\n"
              "Types: INT64 int64, FLOAT64 float64, BOOL boolean, STRING large_string, NULL_TYPE null;\n"
              "every field nullable. Raises ValueError for text or a name that is not valid UTF-8.")
        .def("export", &export_column, py::arg("column"), py::pos_only(),
             "Export a column through Arrow without copying its values; returns a ColumnExporter.")
        .def("to_frame", &to_frame, py::arg("source"), py::pos_only(),
             "Return a new frame copied from any object with __arrow_c_stream__ or __arrow_c_array__.\n\n"
             "int8 to int64, uint8 to uint32 (and uint64 values that fit) become INT64; float16 to\n"
             "float64 FLOAT64; boolean BOOL; string, large_string, string_view and their dictionaries\n"
             "STRING; null NULL_TYPE. Raises ValueError for another type, a uint64 value that does not\n"
             "fit, text that is not valid UTF-8 (naming the column and row) or a repeated name,\n"
             "TypeError for an object without the protocol.")
        .def("export_chunks", &export_chunks, py::arg("reader"), py::arg("rows"), py::arg("on_bad_lines") = "error",
             "Export the chunks of an open CsvChunkReader as a lazy Arrow stream of record batches.\n\n"
             "rows: rows per chunk; on_bad_lines as for CsvChunkReader.next_chunk(). The schema is the\n"
             "types of the first chunk; a later chunk of other types ends the stream with an error.\n"
             "The GIL is released while a chunk is read.");
    // def_submodule does not make the submodule importable by its dotted name.
    py::module_::import("sys").attr("modules")[py::str(arrow.attr("__name__"))] = arrow;
}

}  // namespace velmor::bindings
