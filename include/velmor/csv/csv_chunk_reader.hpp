#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmor/csv/csv_config.hpp"
#include "velmor/csv/csv_parser.hpp"
#include "velmor/csv/record_reader.hpp"
#include "velmor/frame.hpp"

namespace velmor {

using CsvChunk = std::pair<Frame, std::vector<BadRow>>;

// Reads a CSV file in chunks of at most a given number of data rows. Types are
// inferred chunk by chunk and locked once every selected column has one; from
// then on a value that does not fit its column's type is an error.
//
// One reader serves one caller at a time: a call made while another thread is
// inside open, next_chunk or close is refused instead of corrupting the state.
class CsvChunkReader {
public:
    explicit CsvChunkReader(const CsvConfig& config);
    ~CsvChunkReader();
    CsvChunkReader(const CsvChunkReader&) = delete;
    CsvChunkReader& operator=(const CsvChunkReader&) = delete;

    void open(const std::string& path);
    std::optional<CsvChunk> next_chunk(std::uint64_t chunksize, const std::string& on_bad_lines);
    void close();

private:
    // The raw fields of one chunk's rows, packed into one buffer.
    class RowBuffer {
    public:
        void clear();
        void reserve(std::size_t rows);
        void add_row(const std::vector<std::string_view>& fields);
        std::size_t rows() const noexcept { return row_starts_.size() - 1; }
        std::size_t field_count(std::size_t row) const noexcept { return row_starts_[row + 1] - row_starts_[row]; }
        std::string_view field(std::size_t row, std::size_t index) const noexcept;

    private:
        std::string text_;
        std::vector<std::size_t> field_ends_;
        std::vector<std::size_t> row_starts_{0};
    };

    enum class RowStatus { End, Good, Bad };

    void close_unlocked();
    void start_reading();
    void set_up_columns(std::vector<std::string> names);
    RowStatus good_row();
    RowStatus read_one_data_row(const std::string& on_bad_lines, std::vector<BadRow>* bad_rows);
    void establish_default_names(std::size_t width);
    std::optional<CsvChunk> next_locked_chunk(std::uint64_t quota, const std::string& on_bad_lines);
    Frame build_frame(const RowBuffer& rows, bool check) const;

    CsvParser parser_;
    std::ifstream file_;
    std::vector<std::string> names_;
    std::vector<std::uint64_t> selected_;
    std::vector<DType> types_;
    std::vector<bool> forced_;
    std::optional<std::uint64_t> expected_;
    std::uint64_t row_counter_ = 0;
    std::uint64_t consumed_ = 0;
    std::uint64_t last_chunk_rows_ = 0;  // rows of the last chunk, a hint for reserving room
    bool types_locked_ = false;
    bool names_known_ = false;
    bool is_open_ = false;
    std::unique_ptr<RecordReader> record_reader_;
    std::uint64_t line_no_ = 0;

    // Fields of the record last read (views into the record reader or storage_).
    std::vector<std::string_view> fields_;
    std::string_view record_;  // the record last read
    std::string storage_;
    RowBuffer rows_;
    // Every row of the current chunk is known to be well-formed UTF-8.
    bool rows_valid_utf8_ = true;
    bool row_valid_utf8_ = false;     // the row last read is
    bool check_every_field_ = false;  // strict UTF-8 check of unselected fields too
    bool ascii_delimiter_;            // fields of a valid record are valid
    std::mutex in_use_;
};

}  // namespace velmor
