#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmor/arrow/frame_export.hpp"
#include "velmor/csv/csv_config.hpp"

namespace velmor::bindings {

// The objects arrow.export() and arrow.export_chunks() return: each carries
// the methods of the Arrow PyCapsule protocol for what it exports.

// A frame: a stream of one record batch, a struct array, a struct schema.
struct FrameExporter {
    arrow::FrameExport exported;
};

// A column: an array and its schema.
struct ColumnExporter {
    arrow::FrameExport exported;  // of the one column
};

// Rows a chunk stream left out under a policy other than "error". The
// stream may be read on another thread, hence the lock.
class BadRowLog {
public:
    void add(const std::vector<BadRow>& rows) {
        const std::lock_guard<std::mutex> lock(mutex_);
        rows_.insert(rows_.end(), rows.begin(), rows.end());
    }
    std::vector<BadRow> rows() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return rows_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<BadRow> rows_;
};

// The chunks of an open CsvChunkReader as a stream of record batches,
// which can be taken once.
struct ChunkExporter {
    pybind11::object reader;  // the Python CsvChunkReader, kept alive
    std::uint64_t rows = 0;
    std::string on_bad_lines;
    bool taken = false;
    std::shared_ptr<BadRowLog> bad_rows = std::make_shared<BadRowLog>();
};

}  // namespace velmor::bindings
