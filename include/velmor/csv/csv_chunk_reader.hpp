#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmor/csv/csv_config.hpp"
#include "velmor/frame.hpp"

namespace velmor {

using CsvChunk = std::pair<Frame, std::vector<BadRow>>;

// Reads a CSV file in chunks of at most a given number of data rows. Types are
// inferred chunk by chunk and locked once every selected column has one; from
// then on a value that does not fit its column's type is an error.
//
// One reader serves one caller at a time: a call made while another thread is
// inside open, next_chunk or close is refused instead of corrupting the state.
//
// A next_chunk stopped by an interrupt (see interrupt.hpp) has used up rows
// it cannot give back: the reader closes, and its next call says so instead
// of going on past them.
class CsvChunkReader {
public:
    explicit CsvChunkReader(const CsvConfig& config);
    ~CsvChunkReader();
    CsvChunkReader(const CsvChunkReader&) = delete;
    CsvChunkReader& operator=(const CsvChunkReader&) = delete;

    void open(const std::string& path);
    std::optional<CsvChunk> next_chunk(std::uint64_t chunksize, const std::string& on_bad_lines);
    void close();
    // A chunk next_chunk returned that never reached its caller (who was
    // interrupted as it came back): the next call to next_chunk returns it.
    void put_back(CsvChunk chunk);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::mutex in_use_;
};

}  // namespace velmor
