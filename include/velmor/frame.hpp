#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmor/column.hpp"

namespace velmor {

// Summary statistics of one column: (statistic name, value) in output order.
using ColumnSummary = std::vector<std::pair<std::string, double>>;
using FrameDescription = std::vector<std::pair<std::string, ColumnSummary>>;

// An ordered list of equal-length columns with a row count and a name index.
//
// A call that reads a frame while other threads may still reach it (the
// Python module's calls that run without the GIL) holds a Reading for as long
// as it reads; the mutators refuse to change a frame while one is held.
class Frame {
public:
    class Reading {
    public:
        explicit Reading(const Frame& frame) noexcept;
        ~Reading();
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        const Frame& frame_;
    };

    Frame();
    explicit Frame(std::uint64_t num_rows);
    explicit Frame(std::vector<Column> columns);
    Frame(std::uint64_t num_rows, std::vector<Column> columns);

    std::uint64_t num_rows() const noexcept { return num_rows_; }
    std::uint64_t num_cols() const noexcept { return columns_.size(); }
    std::pair<std::uint64_t, std::uint64_t> shape() const noexcept { return {num_rows_, columns_.size()}; }
    const std::vector<Column>& columns() const noexcept { return columns_; }
    const Column& column(std::uint64_t position) const;
    Column& column_mut(std::uint64_t position);  // a mutator
    const Column& column(const std::string& name) const;
    std::uint64_t column_index(const std::string& name) const;
    bool has_column(const std::string& name) const;
    std::vector<std::string> column_names() const;
    std::unordered_map<std::string, std::string> dtypes() const;

    // Whether a Reading of this frame is alive.
    bool in_use() const noexcept { return readers_.count.load(std::memory_order_acquire) != 0; }

    void validate_column_size(const Column& column) const;
    // The mutators throw runtime_error "Frame is in use by another call and
    // cannot be changed" while the frame is in use, and change nothing.
    void rebuild_index();
    void add_column(Column column);

    Frame select_columns(const std::vector<std::string>& names) const;
    Frame select_rows(std::uint64_t start, std::uint64_t count) const;
    Frame clone() const;
    std::uint64_t memory_usage() const;
    FrameDescription describe() const;

private:
    // The count belongs to one object: a copy or a move of a frame in use is not in use.
    struct ReaderCount {
        std::atomic<std::uint32_t> count{0};
        ReaderCount() noexcept = default;
        ReaderCount(const ReaderCount&) noexcept {}
        ReaderCount& operator=(const ReaderCount&) noexcept { return *this; }
    };

    void refuse_change_in_use() const;

    std::vector<Column> columns_;
    std::unordered_map<std::string, std::uint64_t> index_;
    std::uint64_t num_rows_ = 0;
    bool rows_fixed_ = false;
    mutable ReaderCount readers_;  // fits beside rows_fixed_: sizeof(Frame) is unchanged
};

}  // namespace velmor
