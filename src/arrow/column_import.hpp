#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arrow_types.hpp"
#include "velmor/column.hpp"

namespace velmor::arrow {

// A run of rows of one field in one batch.
struct FieldPart {
    const ArrowArray* array = nullptr;
    std::uint64_t offset = 0;  // its first row in the array's buffers: the array's offset and its parent's
    std::uint64_t length = 0;
    // Rows the batch marks null as a whole (struct-level nulls), as local
    // words; null or empty when it marks none.
    const std::vector<std::uint64_t>* row_nulls = nullptr;
};

// The column of one field, copied from its parts in order (rows rows in
// all). Null rows hold the placeholders of the column type, whatever the
// Arrow buffers hold at them. Fails as import_stream() describes.
Column import_column(const std::string& name, const FieldStorage& field, const std::vector<FieldPart>& parts,
                     std::uint64_t rows);

}  // namespace velmor::arrow
