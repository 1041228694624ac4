#pragma once

#include <cstdint>
#include <string>

#include "velmor/text_data.hpp"

namespace velmor::arrow {

// Arrow's string types hold well-formed UTF-8 only, where a STRING column
// holds any bytes. The first row of texts whose text is not well-formed
// UTF-8, or texts.size() when every one is. Contiguous texts cost one pass
// over the bytes from memory (ASCII) or one and a look at each row's first
// byte while its run of rows is in cache; only a failing run is checked row
// by row, for the row to name.
std::uint64_t first_invalid_utf8_row(const TextData& texts);

// Throws invalid_argument "Column '{name}' row {row} is not valid UTF-8" for
// the first such row of the column's texts.
void check_utf8(const std::string& name, const TextData& texts);

}  // namespace velmor::arrow
