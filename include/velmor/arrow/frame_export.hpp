#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmor/cell_value.hpp"
#include "velmor/dtype.hpp"
#include "velmor/frame.hpp"

namespace velmor::arrow {

// One column made ready to be handed out through Arrow. The values are the
// column's own storage, shared: a later change to the column copies it first
// (copy on write), so what was exported never changes. Only what Arrow lays
// out differently is made here: the validity bitmap (a set bit means valid,
// where the null mask sets a bit for null) and, for texts kept as row views
// into another column's bytes, one contiguous copy.
struct ExportedColumn {
    std::string name;
    DType dtype = DType::NULL_TYPE;
    std::uint64_t length = 0;
    std::uint64_t null_count = 0;
    std::shared_ptr<const ColumnData> data;
    // words_for(length) words, bits past length clear; empty without nulls
    // and for NULL_TYPE, whose every row is null.
    std::vector<std::uint64_t> validity;

    // Texts of a STRING column; the layout is contiguous.
    const TextData& texts() const { return std::get<TextData>(*data); }
};

// The columns of a frame (or a single column), each exported as above. Made
// once; every Arrow structure handed out afterwards refers to them.
class FrameExport {
public:
    // Throws invalid_argument "Column '{name}' row {row} is not valid UTF-8"
    // for text Arrow could not hold as a string, "Column {position}'s name is
    // not valid UTF-8" or "Column {position}'s name holds a NUL byte" for a
    // name it could not, and the consistency logic_error of a column whose
    // storage does not match its type.
    static FrameExport of_frame(const Frame& frame);
    static FrameExport of_column(const Column& column);

    std::uint64_t num_rows() const noexcept { return num_rows_; }
    const std::vector<std::shared_ptr<const ExportedColumn>>& columns() const noexcept { return columns_; }

private:
    std::uint64_t num_rows_ = 0;
    std::vector<std::shared_ptr<const ExportedColumn>> columns_;
};

}  // namespace velmor::arrow
