/*
 * Turns a column type into its fixed lowercase name; a value outside the listed enumerators yields
 * "unknown".
 */
#include "velmor/dtype.hpp"

namespace velmor {

std::string_view dtype_name(DType dtype) noexcept {
    switch (dtype) {
        case DType::STRING: return "string";
        case DType::INT64: return "int64";
        case DType::FLOAT64: return "float64";
        case DType::BOOL: return "bool";
        case DType::NULL_TYPE: return "null";
    }
    return "unknown";
}

}  // namespace velmor
