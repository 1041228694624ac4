#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmor/frame.hpp"

namespace velmor {

// What happens to a cell that cannot be cast.
enum class CastErrors : std::int32_t {
    RAISE = 0,   // throw invalid_argument
    COERCE = 1,  // the cell becomes null
    REPORT = 2,  // the cell becomes null and a CastFailure is recorded
};

// One rejected cell.
struct CastFailure {
    std::string column;
    std::uint64_t row = 0;
    std::string value;         // the cell's text form
    std::string target_dtype;  // as given in the mapping
};

using CastMapping = std::unordered_map<std::string, std::string>;

// Casts the mapped columns to "string", "int64", "float64" or "bool" through
// the cells' text forms; unmapped columns are copied. Failures come back
// ordered by row, then column name (empty unless the policy is REPORT).
std::pair<Frame, std::vector<CastFailure>> cast_types(const Frame& frame, const CastMapping& mapping,
                                                      CastErrors errors);

}  // namespace velmor
