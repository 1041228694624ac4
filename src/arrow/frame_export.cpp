/*
 * Turns a frame, or a single column, into a FrameExport that holds one ExportedColumn per column,
 * in order. The work is done in export_column, which checks the name, shares the column's storage
 * where it can and builds a validity bitmap from the null mask. A column that fails a check
 * throws, and no export is returned.
 */
#include "velmor/arrow/frame_export.hpp"

#include <stdexcept>
#include <string_view>

#include "../csv/field_text.hpp"
#include "velmor/arrow/text_utf8.hpp"
#include "velmor/bit_words.hpp"

namespace velmor::arrow {

namespace {

// Arrow names are NUL-terminated UTF-8.
void check_name(const std::string& name, std::uint64_t position) {
    // A std::string can hold a NUL, but a reader of a C string stops there: "a\0b" would arrive as
    // "a".
    if (name.find('\0') != std::string::npos) {
        throw std::invalid_argument("Column " + std::to_string(position) + "'s name holds a NUL byte");
    }
    if (!is_valid_utf8(name)) {
        throw std::invalid_argument("Column " + std::to_string(position) + "'s name is not valid UTF-8");
    }
}

// The null mask inverted, one pass over its words.
std::vector<std::uint64_t> validity_of(const NullMask& mask) {
    const std::uint64_t words = NullMask::words_for(mask.size());
    std::vector<std::uint64_t> out(words);
    for (std::uint64_t w = 0; w < words; ++w) out[w] = ~mask.word(w);
    // Inverting can set the unused bits past the last row; 70 rows use just 6 bits of the second
    // word. The guard keeps an empty mask from indexing before the start.
    if (words != 0) out[words - 1] &= bit_words::tail_mask(mask.size());
    return out;
}

std::shared_ptr<const ExportedColumn> export_column(const Column& column, std::uint64_t position) {
    check_name(column.name(), position);
    auto out = std::make_shared<ExportedColumn>();
    out->name = column.name();
    out->dtype = column.dtype();
    out->length = column.size();
    const NullMask& mask = column.null_mask();
    if (column.dtype() == DType::NULL_TYPE) {
        column.assert_type_consistency();
        // Each row counts as null here, with neither data nor validity filled in.
        out->null_count = column.size();
        return out;
    }
    const ColumnData& data = column.data();  // checks the storage against the type
    out->data = column.shared_data();
    if (const auto* texts = std::get_if<TextData>(&data); texts != nullptr) {
        // Scattered text is exported from a copy that replaces the shared pointer; the column
        // itself stays untouched.
        if (!texts->contiguous()) out->data = std::make_shared<const ColumnData>(TextData(*texts));
        check_utf8(column.name(), out->texts());
    }
    out->null_count = mask.null_count();
    if (mask.has_nulls()) out->validity = validity_of(mask);
    return out;
}

}  // namespace

FrameExport FrameExport::of_frame(const Frame& frame) {
    FrameExport out;
    out.num_rows_ = frame.num_rows();
    out.columns_.reserve(frame.num_cols());
    for (std::uint64_t i = 0; i < frame.num_cols(); ++i) out.columns_.push_back(export_column(frame.column(i), i));
    return out;
}

FrameExport FrameExport::of_column(const Column& column) {
    FrameExport out;
    out.num_rows_ = column.size();
    out.columns_.push_back(export_column(column, 0));
    return out;
}

}  // namespace velmor::arrow
