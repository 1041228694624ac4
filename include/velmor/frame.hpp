#pragma once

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
class Frame {
public:
    Frame();
    explicit Frame(std::uint64_t num_rows);
    explicit Frame(std::vector<Column> columns);
    Frame(std::uint64_t num_rows, std::vector<Column> columns);

    std::uint64_t num_rows() const noexcept { return num_rows_; }
    std::uint64_t num_cols() const noexcept { return columns_.size(); }
    std::pair<std::uint64_t, std::uint64_t> shape() const noexcept { return {num_rows_, columns_.size()}; }
    const std::vector<Column>& columns() const noexcept { return columns_; }
    const Column& column(std::uint64_t position) const;
    Column& column_mut(std::uint64_t position);
    const Column& column(const std::string& name) const;
    std::uint64_t column_index(const std::string& name) const;
    bool has_column(const std::string& name) const;
    std::vector<std::string> column_names() const;
    std::unordered_map<std::string, std::string> dtypes() const;

    void validate_column_size(const Column& column) const;
    void rebuild_index();
    void add_column(Column column);

    Frame select_columns(const std::vector<std::string>& names) const;
    Frame select_rows(std::uint64_t start, std::uint64_t count) const;
    Frame clone() const;
    std::uint64_t memory_usage() const;
    FrameDescription describe() const;

private:
    std::vector<Column> columns_;
    std::unordered_map<std::string, std::uint64_t> index_;
    std::uint64_t num_rows_ = 0;
    bool rows_fixed_ = false;
};

}  // namespace velmor
