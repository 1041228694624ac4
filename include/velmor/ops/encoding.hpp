#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "velmor/frame.hpp"

namespace velmor {

using OrdinalMapping = std::unordered_map<std::string, std::int64_t>;
using OrdinalMappings = std::unordered_map<std::string, OrdinalMapping>;

// Records a generated column name; invalid_argument when the frame or an
// earlier generated column already uses it.
void reserve_generated_name(const Frame& frame, std::unordered_set<std::string>& reserved, const std::string& name);

// Appends one INT64 0/1 column "{name}_{category}" per distinct non-null text
// of each listed STRING column, categories in byte order.
Frame encode_one_hot_native(const Frame& frame, const std::vector<std::string>& column_names);

// Appends one INT64 column "{name}_ordinal" per listed STRING column holding
// the caller's code for each text; nulls stay null.
Frame encode_ordinal_native(const Frame& frame, const std::vector<std::string>& column_names,
                            const OrdinalMappings& ordinal_mappings);

}  // namespace velmor
