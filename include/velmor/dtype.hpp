#pragma once

#include <cstdint>
#include <string_view>

namespace velmor {

// Column type. The numeric values are visible to Python.
enum class DType : std::int32_t {
    STRING = 0,
    INT64 = 1,
    FLOAT64 = 2,
    BOOL = 3,
    NULL_TYPE = 4,
};

// "string", "int64", "float64", "bool", "null"; "unknown" outside 0..4.
std::string_view dtype_name(DType dtype) noexcept;

}  // namespace velmor
