#pragma once
// Properties every successful read result must have, for whole files and chunks.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "read_case.hpp"
#include "velmor/csv/csv_config.hpp"
#include "velmor/frame.hpp"

namespace fuzz {

inline velmor::DType hinted_type(const std::string& name) {
    if (name == "string") return velmor::DType::STRING;
    if (name == "int64") return velmor::DType::INT64;
    if (name == "float64") return velmor::DType::FLOAT64;
    if (name == "bool") return velmor::DType::BOOL;
    return velmor::DType::STRING;  // an unknown hint ends up as text
}

struct FrameChecks {
    bool cells_utf8 = true;  // every text cell is well-formed UTF-8
    bool names_utf8 = true;  // every column name is well-formed UTF-8
};

inline void check_read_frame(const ReadCase& c, const velmor::Frame& frame, const FrameChecks& what,
                             const char* where) {
    check_frame_consistent(frame, where);
    const velmor::CsvConfig& cfg = c.config;
    std::vector<std::string> names = frame.column_names();
    if (cfg.usecols && frame.num_cols() > 0) {
        check(names == *cfg.usecols, std::string(where) + ": columns differ from usecols");
    }
    for (const velmor::Column& col : frame.columns()) {
        check(col.dtype() != velmor::DType::NULL_TYPE, std::string(where) + ": NULL_TYPE column " + col.name());
        if (what.names_utf8) check(valid_utf8(col.name()), std::string(where) + ": column name is not UTF-8");
        if (cfg.dtype) {
            auto hint = cfg.dtype->find(col.name());
            if (hint != cfg.dtype->end()) {
                check(col.dtype() == hinted_type(hint->second),
                      std::string(where) + ": forced column " + col.name() + " has another type");
            }
        }
        if (what.cells_utf8 && col.dtype() == velmor::DType::STRING) {
            for (std::uint64_t r = 0; r < col.size(); ++r) {
                if (col.is_null(r)) continue;
                const velmor::CellValue v = col.at(r);
                check(valid_utf8(std::get<std::string>(v)),
                      std::string(where) + ": text cell is not UTF-8 in column " + col.name());
            }
        }
    }
}

// Bad rows in file order, each really of the wrong length; none under "error".
inline void check_bad_rows(const ReadCase& c, const std::vector<velmor::BadRow>& bad, std::uint64_t& last_row,
                           const char* where) {
    if (c.policy == "error") check(bad.empty(), std::string(where) + ": bad rows reported under \"error\"");
    for (const velmor::BadRow& b : bad) {
        check(b.row > last_row, std::string(where) + ": bad rows out of order");
        last_row = b.row;
        check(b.actual != b.expected, std::string(where) + ": bad row of the right length");
        check(c.config.mode == "strict" || b.actual > b.expected,
              std::string(where) + ": short row reported outside strict mode");
    }
}

// Upper bound of the records in the body: each line end can close one.
inline std::uint64_t max_records(std::string_view body) {
    std::uint64_t n = 1;
    for (char ch : body) n += (ch == '\n' || ch == '\r');
    return n;
}

}  // namespace fuzz
