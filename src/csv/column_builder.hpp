#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/column.hpp"
#include "block_parser.hpp"
#include "csv_parser.hpp"

namespace velmor {

// Collects the cells of one column of the whole-file reader in a plain typed
// buffer and a null mask, and hands them to a Column at the end.
//
// A fixed column (a forced one) converts each field with parse_value under its
// type. An inferring column folds each field's inferred type into its own, as
// the type inference does, and stores the field converted under the type
// reached so far. When the type moves on, the cells stored so far are carried
// over where the conversion provably gives what the new type would have given
// (nulls, or plain integers becoming floats); otherwise they are marked for a
// refill: a later pass over the same rows converts them under the final type.
//
// A file may have a million columns and a single row, so a builder holds
// little until rows arrive: no storage is allocated up front, and what only
// some columns need (texts, a late turn to STRING, decoding room) lives
// behind pointers made on first use.
class ColumnBuilder {
public:
    // fixed: a column of type dtype, failing on unparseable fields when forced.
    // Otherwise an inferring column (dtype and forced are ignored).
    ColumnBuilder(const CsvParser& parser, bool fixed, DType dtype, bool forced);

    // The caller promises that every token is well-formed UTF-8.
    void set_utf8_checked(bool checked) noexcept { utf8_checked_ = checked; }
    void reserve(std::uint64_t rows);

    std::uint64_t size() const noexcept { return size_; }

    // push_back(parse_value(token, type, forced)) for a fixed column.
    void append(std::string_view token) { append_cell(token); }

    // As append; true when the stored cell is a value, false when it is null
    // (a null token, or a field that does not parse under the type).
    bool append_cell(std::string_view token) { return append_cell(token, utf8_checked_); }

    // As append_cell; valid_utf8 promises a well-formed token.
    bool append_cell(std::string_view token, bool valid_utf8) {
        std::string_view s = token;
        if (!valid_utf8) s = parser_->decoded_view(token, scratch());
        if (parser_->null_token(s)) {
            append_null();
            return false;
        }
        if (store(s)) return true;
        reject(token);
        return false;
    }

    // Folds the field into an inferring column and stores it. valid_utf8
    // promises a well-formed token; otherwise it is decoded, which fails on
    // invalid UTF-8 under "strict" just as inference does.
    void append_inferred(std::string_view token, bool valid_utf8) {
        std::string_view s = token;
        if (!valid_utf8) s = parser_->decoded_view(token, scratch());
        if (parser_->null_token(s)) return append_null();
        if (dtype_ == DType::STRING) {
            text_->push_back(s);
            ++size_;
            return;
        }
        infer_and_store(s);
    }

    // append_inferred for field j of rows [first, last) of batch: while the column's
    // type holds, a tight loop for that type takes the fields it settles at
    // once, and hands every other field to the full rules.
    void append_inferred_rows(const RowBatch& batch, std::size_t j, bool valid_utf8, std::size_t first,
                              std::size_t last);

    // append_cell for field j of the rows of batch from r to last, while each one
    // settles at once under the column's fixed type (a null, or a value of the
    // plain syntax); returns the row it stops at, for append_cell to decide.
    std::size_t append_settled_cells(const RowBatch& batch, std::size_t j, std::size_t r, std::size_t last);

    void append_null() {
        switch (dtype_) {
            case DType::STRING: text_->emplace_back(); break;
            case DType::INT64: ints_.push_back(0); break;
            case DType::FLOAT64: floats_.push_back(0.0); break;
            default: break;  // BOOL: the bit stays false; NULL_TYPE: nothing stored
        }
        nulls_.resize(size_);
        nulls_.push_back(true);
        ++size_;
    }

    // Ends inference: the type is final (NULL_TYPE becomes STRING).
    void settle();
    // Rows [0, refill_rows()) still need converting under the final type.
    std::uint64_t refill_rows() const noexcept { return refill_; }
    // Converts row (below refill_rows()) from its field.
    void refill(std::uint64_t row, std::string_view token);
    void refill_null(std::uint64_t row);

    DType dtype() const noexcept { return dtype_; }
    Column finish(std::string name);

private:
    // Stores s (decoded, not null) under the current type; false when it does
    // not parse (nothing stored).
    bool store(std::string_view s) {
        switch (dtype_) {
            case DType::STRING: text_->push_back(s); break;
            case DType::INT64: {
                std::int64_t v = 0;
                if (!parser_->to_int64(s, v)) return false;
                ints_.push_back(v);
                break;
            }
            case DType::FLOAT64: {
                double v = 0;
                if (!parser_->to_float64(s, v)) return false;
                floats_.push_back(v);
                break;
            }
            case DType::BOOL: {
                bool v = false;
                if (!CsvParser::to_bool(s, v)) return false;
                if (v) set_bit(bools_, size_);
                break;
            }
            default: return false;
        }
        ++size_;
        return true;
    }

    void infer_and_store(std::string_view s);
    // The typed loops of append_inferred_rows: rows from r to n while each
    // field is empty (null) or settled by the column's type; the row they
    // stop at.
    std::size_t int_run(const RowBatch& batch, std::size_t j, std::size_t r, std::size_t n);
    std::size_t float_run(const RowBatch& batch, std::size_t j, std::size_t r, std::size_t n);
    std::size_t text_run(const RowBatch& batch, std::size_t j, std::size_t r, std::size_t n);
    template <class Settle>
    std::size_t settle_fields(const RowBatch& batch, std::size_t j, std::size_t r, std::size_t n, Settle settle);
    void move_to(DType type);

    // A field that does not parse under the column's type.
    void reject(std::string_view token) {
        if (forced_) CsvParser::throw_forced(token, dtype_);
        append_null();
    }

    static void set_bit(BoolData& bits, std::uint64_t i) {
        if (i >= bits.size()) grow(bits, i);
        bits.set(i, true);
    }
    static void grow(BoolData& bits, std::uint64_t i);

    // What few builders need, made on first use. A column that turned STRING
    // after n rows keeps those rows apart until finish: they are refilled in
    // row order into text_head, and text_ holds the rows from n on, so no text
    // is ever written in the middle of a buffer.
    struct Spare {
        TextData text_head;
        std::uint64_t text_pending = 0;
        std::string scratch;  // decoded fields
    };
    Spare& spare() {
        if (!spare_) spare_ = std::make_unique<Spare>();
        return *spare_;
    }
    std::string& scratch() { return spare().scratch; }

    const CsvParser* parser_;
    DType dtype_;
    bool forced_;
    bool utf8_checked_ = false;
    // Inferring columns: a stored field whose cell may differ under another
    // type (a non-null field that suggested no type), and an integer cell
    // that a float column would not hold as is (not plain digits, or -0).
    bool odd_ = false;
    bool inexact_int_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t refill_ = 0;
    std::uint64_t capacity_hint_ = 0;
    std::unique_ptr<TextData> text_;  // made when the type becomes STRING
    ValueBuffer<std::int64_t> ints_;
    ValueBuffer<double> floats_;
    BoolData bools_;  // set bits only; sized on demand
    NullMask nulls_;           // sized on demand: rows after the last null are added at the end
    std::unique_ptr<Spare> spare_;
};

}  // namespace velmor
