#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/csv/csv_config.hpp"
#include "csv_parser.hpp"
#include "velmor/dtype.hpp"

namespace velmor {

// Throws runtime_error for an empty name, a repeated name, or names equal after trimming.
void validate_header(const std::vector<std::string>& names);

// "col_0" ... "col_{count-1}".
std::vector<std::string> default_header(std::uint64_t count);

// Output columns as positions into names, in output order.
std::vector<std::uint64_t> resolve_usecols(const CsvConfig& config, const std::vector<std::string>& names);

struct DtypeHints {
    std::vector<bool> forced;
    bool all_forced = false;
};

// Writes hinted types into types and reports which positions are forced.
DtypeHints apply_dtype_hints(const CsvConfig& config, const std::vector<std::string>& names,
                             const std::vector<std::uint64_t>& selected, std::vector<DType>& types);

// The type names of CSV input, in hints, schemas and messages: "string",
// "int64", "float64", "bool"; "unknown" for any other type.
std::string_view csv_type_name(DType type) noexcept;
// The type a dtype hint names; any other text (other letter case included)
// gives NULL_TYPE.
DType dtype_from_hint(std::string_view name) noexcept;

// Header record to validated names, the same for every reader: byte-order
// mark, split, decode under encoding_errors, trim (per trim_headers), validate.
std::vector<std::string> header_names(const CsvParser& parser, std::string_view record);

}  // namespace velmor
