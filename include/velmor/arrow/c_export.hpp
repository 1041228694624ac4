#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "velmor/arrow/c_abi.hpp"
#include "velmor/arrow/frame_export.hpp"

namespace velmor::arrow {

// How the columns are laid out in what is handed out. STRING columns are
// large_string (64-bit offsets, as stored) unless a consumer asked for string
// (32-bit offsets) and the texts fit: their offsets are then made anew.
struct ExportLayout {
    std::vector<bool> narrow_text;  // per column; missing entries are false

    bool narrow(std::size_t column) const noexcept { return column < narrow_text.size() && narrow_text[column]; }
};

// The layout a requested schema asks for (null: none asked): for a frame, a
// struct schema whose child i is "u" narrows STRING column i; for a single
// column, a schema "u" does. Anything else a consumer asks for is ignored,
// as the protocol allows.
ExportLayout layout_for(const FrameExport& exported, const ArrowSchema* requested, bool as_struct);

// Each fills out, which must not hold a live structure; on failure out is
// left untouched. The filled structure keeps what it refers to alive until
// its release callback runs, independently of anything else handed out.

// Column i on its own: field named after it, nullable.
void export_column_schema(const FrameExport& exported, std::size_t i, const ExportLayout& layout, ArrowSchema* out);
void export_column_array(const FrameExport& exported, std::size_t i, const ExportLayout& layout, ArrowArray* out);

// The frame as one struct (a record batch): "+s" with one child per column.
void export_struct_schema(const FrameExport& exported, const ExportLayout& layout, ArrowSchema* out);
void export_struct_array(const FrameExport& exported, const ExportLayout& layout, ArrowArray* out);

// Whether the texts of a STRING column fit 32-bit offsets.
bool fits_narrow_offsets(const ExportedColumn& column) noexcept;

}  // namespace velmor::arrow
