#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/cell_value.hpp"
#include "velmor/csv/csv_config.hpp"
#include "field_text.hpp"
#include "number_text.hpp"
#include "velmor/dtype.hpp"

namespace velmor {

// Splits records into fields and turns field text into types and cells under
// one configuration. Immutable after construction, so it may be shared.
class CsvParser {
public:
    explicit CsvParser(const CsvConfig& config);

    const CsvConfig& config() const noexcept { return config_; }

    void parse_line(std::string_view record, std::vector<std::string>& fields) const;
    std::vector<std::string> parse_line(std::string_view record) const;

    // The general splitter: any record; the field bytes are written to out
    // (room for record.size() bytes) and the views, appended to fields, point there.
    void split_general(std::string_view record, std::vector<std::string_view>& fields, char* out) const;

    bool is_null_sentinel(std::string_view text) const;
    static DType promote_type(DType a, DType b) noexcept;

    DType infer_type(std::string_view token) const;
    CellValue parse_value(std::string_view token, DType dtype, bool forced) const;

    // promote_type(current, infer_type(token)), skipping work that cannot
    // change the result.
    DType fold_type(DType current, std::string_view token, bool valid_utf8 = false) const;

    // Text as decode_utf8_field would give it: token itself when decoding
    // would not change it, otherwise the decoded copy in scratch.
    std::string_view decoded_view(std::string_view token, std::string& scratch) const;

    // is_null_sentinel, with the common no-list case inline.
    bool null_token(std::string_view s) const { return has_null_values_ ? is_null_sentinel(s) : s.empty(); }

    // The value rules of parse_value for decoded text that is not null: true
    // and the value when the text parses under the column's type.
    bool to_int64(std::string_view s, std::int64_t& out) const;
    bool to_float64(std::string_view s, double& out) const;
    static bool to_bool(std::string_view s, bool& out) noexcept;

    // The forced-column error for token (the field as read, before decoding).
    [[noreturn]] static void throw_forced(std::string_view token, DType dtype);

    // infer_decoded of common shapes under plain number syntax, with the value
    // the inferred type gives (an integer's float is the integer converted, or
    // -0.0 for a negative zero). False when the full rules must decide.
    struct QuickValue {
        DType type = DType::NULL_TYPE;
        std::int64_t int_value = 0;
        double float_value = 0;
        bool bool_value = false;
    };
    bool quick_value(std::string_view s, QuickValue& out) const;

    // infer_type of text that is already decoded.
    DType infer_decoded(std::string_view s) const;

    bool plain_numbers() const noexcept { return plain_numbers_; }
    bool has_null_values() const noexcept { return has_null_values_; }
    Utf8Errors utf8_errors() const noexcept { return utf8_errors_; }
    bool strict_utf8() const noexcept { return utf8_errors_ == Utf8Errors::Strict; }

private:
    DType infer_general(std::string_view s) const;
    CsvConfig config_;
    std::array<bool, 256> special_bytes_{};
    NumberSyntax syntax_;
    Utf8Errors utf8_errors_;
    bool plain_numbers_;  // decimal '.', no thousands separator
    bool has_null_values_;
};

}  // namespace velmor
