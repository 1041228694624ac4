/*
 * Turns raw records into checked data rows for one pass over the input. Skipping, reading the
 * header and fetching rows all advance the same reader and the same row counter, so the order in
 * which they are called decides which record each one gets. The expected field count comes from
 * the header or, failing that, from the first data row, and later rows are measured against it.
 * Rows accepted as good then pass through the UTF-8 check.
 */
#include "row_source.hpp"

#include <stdexcept>

#include "field_text.hpp"
#include "header.hpp"

namespace velmor {

RowSource::RowSource(const CsvParser& parser, RecordReader& reader)
    : parser_(parser),
      reader_(reader),
      rule_(row_length_rule(parser.config().mode)),
      ascii_delimiter_(delimiter_keeps_utf8(parser.config().delimiter)) {}

bool RowSource::next_record(std::string_view& record) {
    if (!reader_.next(record, line_no_)) return false;
    ++row_;
    record_ = record;
    return true;
}

void RowSource::skip_records(std::uint64_t count) {
    std::string_view record;
    for (std::uint64_t k = 0; k < count && next_record(record); ++k) {
    }
}

bool RowSource::read_header(std::vector<std::string>& names) {
    std::string_view record;
    if (!next_record(record)) return false;
    names = header_names(parser_, record);
    expected_ = names.size();
    return true;
}

void RowSource::check_utf8(bool on, std::vector<bool> exempt) {
    check_utf8_ = on && parser_.strict_utf8();
    exempt_ = std::move(exempt);
}

RowSource::Row RowSource::next(BadRowPolicy policy, std::vector<BadRow>* bad_rows, std::vector<std::string>* warnings) {
    for (;;) {
        // When this returns false, the record is fetched and split by the general path below.
        const bool split = reader_.next_plain(record_, fields_, line_no_);
        if (!split && !reader_.next(record_, line_no_)) return Row::End;
        // Blank records are counted before they are skipped, so reported row numbers still match
        // the record's place in the input.
        ++row_;
        if (record_.empty()) continue;  // blank lines are never rows
        if (!split) parser_.split_fields(record_, fields_, storage_, reader_.last_record_has_quote());
        const std::uint64_t actual = fields_.size();
        if (!expected_.has_value()) {
            expected_ = actual;
            return good_row();
        }
        const std::uint64_t expected = *expected_;
        if (actual == expected) return good_row();
        if (actual < expected && rule_ == RowLengthRule::PadShort) {
            // With 5 fields expected and 3 found, two empty fields are appended.
            fields_.resize(expected, std::string_view());
            return good_row();
        }
        switch (policy) {
            case BadRowPolicy::Error: throw std::runtime_error(bad_row_message(row_, actual, expected));
            // The fields keep their own count here, which may be below or above the expected one.
            case BadRowPolicy::UseRow: return good_row();
            case BadRowPolicy::Warn:
                if (warnings != nullptr) warnings->push_back(bad_row_message(row_, actual, expected));
                [[fallthrough]];
            case BadRowPolicy::Skip:
                if (bad_rows != nullptr) bad_rows->push_back(BadRow{row_, expected, actual});
                break;
        }
        return Row::Bad;
    }
}

RowSource::Row RowSource::recheck() { return good_row(); }

RowSource::Row RowSource::check_fields() {
    row_valid_utf8_ = ascii_delimiter_ && is_valid_utf8(record_);
    if (row_valid_utf8_) return Row::Good;
    bool all_valid = true;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (is_valid_utf8(fields_[i])) continue;
        // Positions past the end of exempt_ are checked, so an empty list exempts nothing.
        if (check_utf8_ && !(i < exempt_.size() && exempt_[i])) {
            throw std::runtime_error("Invalid UTF-8 sequence encountered");
        }
        all_valid = false;
    }
    row_valid_utf8_ = all_valid;
    return Row::Good;
}

}  // namespace velmor
