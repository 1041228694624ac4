#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "velmor/bool_data.hpp"
#include "velmor/null_mask.hpp"
#include "velmor/text_data.hpp"
#include "velmor/value_buffer.hpp"

namespace velmor {

// One scalar cell: none, string, int64, float64, bool (alternative order matters).
using CellValue = std::variant<std::monostate, std::string, std::int64_t, double, bool>;

// Storage of a column, paired one to one with DType:
// none (NULL_TYPE), texts (STRING), int64 (INT64), float64 (FLOAT64), bit-packed bools (BOOL).
using ColumnData = std::variant<std::monostate, TextData, ValueBuffer<std::int64_t>,
                                ValueBuffer<double>, BoolData>;

// The storage alternative that holds cells of type T (int64_t, double or bool).
template <class T>
using StorageOf = std::conditional_t<std::is_same_v<T, bool>, BoolData, ValueBuffer<T>>;

// Row row of a storage set to value: bools are bits, so they go through set().
template <class T>
void set_value(ValueBuffer<T>& values, std::uint64_t row, std::type_identity_t<T> value) noexcept {
    values[row] = value;
}
inline void set_value(BoolData& values, std::uint64_t row, bool value) noexcept { values.set(row, value); }

}  // namespace velmor
