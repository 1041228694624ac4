/*
 * Turns CSV fields into one typed column, either under a fixed type or under a type that widens as
 * fields arrive. Fast loops store the fields they can decide alone and hand the rest to the
 * general rules, which may switch the column to another buffer. A switch either carries earlier
 * cells over or marks their rows for conversion again. An inferring column is therefore driven in
 * order: append rows, settle, refill the marked rows in ascending order, then finish, which moves
 * the buffers out.
 */
#include "column_builder.hpp"

#include <algorithm>
#include <utility>

#include "field_text.hpp"
#include "velmor/plain_number.hpp"

namespace velmor {

namespace {

// Integer text that a float column holds as the same value: '-' (optional)
// and digits, not a negative zero.
bool float_exact_integer(std::string_view s, std::int64_t v) noexcept {
    const std::size_t begin = (!s.empty() && s[0] == '-') ? 1 : 0;
    // Empty text and a lone '-' hold no digit, so neither counts as an integer.
    if (begin == s.size()) return false;
    for (std::size_t i = begin; i < s.size(); ++i)
        if (!is_ascii_digit(s[i])) return false;
    // "-0" is refused because an integer 0 drops the sign, while a float column would hold -0.0.
    return !(begin == 1 && v == 0);
}

template <class T>
void release(T& v) {
    v = T();
}

// Shrinks only when the slack exceeds a quarter of the size plus 4096 elements. With 40000
// elements the limit is 54096, so a capacity of 50000 stays as it is.
template <class V>
void trim_capacity(V& v) {
    if (v.capacity() > v.size() + v.size() / 4 + 4096) v.shrink_to_fit();
}

}  // namespace

ColumnBuilder::ColumnBuilder(const CsvParser& parser, bool fixed, DType dtype, bool forced)
    : parser_(&parser), dtype_(fixed ? dtype : DType::NULL_TYPE), forced_(fixed && forced) {
    // The append paths use text_ without a check, so it must exist whenever the type is STRING.
    if (dtype_ == DType::STRING) text_ = std::make_unique<TextData>();
}

void ColumnBuilder::reserve(std::uint64_t rows) {
    // Kept because an inferring column has no typed buffer yet; move_to sizes the later one from
    // this hint.
    capacity_hint_ = rows;
    switch (dtype_) {
        case DType::STRING: text_->reserve(rows); break;
        case DType::INT64: ints_.reserve(rows); break;
        case DType::FLOAT64: floats_.reserve(rows); break;
        case DType::BOOL: bools_.reserve(rows); break;
        default: break;
    }
    nulls_.reserve(rows);
}

void ColumnBuilder::grow(BoolData& bits, std::uint64_t i) {
    // Doubling keeps repeated set_bit calls cheap: setting bit 9 of an empty mask gives 10 bits,
    // then bit 10 gives 20. The mask can thus run past size_ until settle or finish cuts it back.
    bits.resize(std::max<std::uint64_t>(i + 1, 2 * bits.size()));
}

// Expects decoded text that is not a null token, in a column that is not yet STRING. The type is
// folded first, so the field is stored in the buffer of the type it leads to.
void ColumnBuilder::infer_and_store(std::string_view s) {
    CsvParser::QuickValue q;
    if (parser_->quick_value(s, q)) {
        if (q.type != dtype_) {
            const DType next = CsvParser::promote_type(dtype_, q.type);
            if (next != dtype_) move_to(next);
        }
        switch (dtype_) {
            case DType::INT64:
                ints_.push_back(q.int_value);
                // The stored 0 has lost the sign of "-0"; the flag makes a later move to FLOAT64
                // convert the rows again instead of copying the integers.
                if (q.int_value == 0 && s[0] == '-') inexact_int_ = true;
                break;
            case DType::FLOAT64:
                if (q.type == DType::INT64) {
                    // The integer value cannot carry a minus on zero, so the sign is taken from
                    // the text.
                    floats_.push_back((q.int_value == 0 && s[0] == '-') ? -0.0 : static_cast<double>(q.int_value));
                } else {
                    floats_.push_back(q.float_value);
                }
                break;
            case DType::BOOL:
                if (q.bool_value) set_bit(bools_, size_);
                break;
            default: text_->push_back(s); break;
        }
        ++size_;
        return;
    }
    const DType suggested = parser_->infer_decoded(s);
    // Such a field may be stored as null now yet be a real value under a later type, for example
    // its own text under STRING. The flag stops move_to from treating the earlier rows as plain
    // nulls or integers.
    if (suggested == DType::NULL_TYPE) odd_ = true;
    const DType next = CsvParser::promote_type(dtype_, suggested);
    if (next != dtype_) move_to(next);
    switch (dtype_) {
        case DType::NULL_TYPE: return append_null();
        case DType::INT64: {
            std::int64_t v = 0;
            if (!parser_->to_int64(s, v)) return append_null();
            // The flag is never cleared, so once it is set the digit scan is skipped.
            if (!inexact_int_ && !float_exact_integer(s, v)) inexact_int_ = true;
            ints_.push_back(v);
            ++size_;
            return;
        }
        default:
            if (!store(s)) append_null();
            return;
    }
}

void ColumnBuilder::append_inferred_rows(const RowBatch& batch, std::size_t j, bool valid_utf8, std::size_t first,
                                         std::size_t last) {
    const std::size_t n = last;
    // The typed loops assume decoded text, the empty text as the only null
    // token and plain number syntax.
    const bool typed = valid_utf8 && parser_->plain_numbers() && !parser_->has_null_values();
    std::size_t r = first;
    while (r < n) {
        if (typed) {
            // The type is looked up again on each pass because append_inferred may have changed
            // it. If row 2 turns an INT64 column into STRING, text_run continues from row 3. BOOL
            // and untyped columns go field by field.
            switch (dtype_) {
                case DType::INT64: r = int_run(batch, j, r, n); break;
                case DType::FLOAT64: r = float_run(batch, j, r, n); break;
                case DType::STRING: r = text_run(batch, j, r, n); break;
                default: break;
            }
            if (r == n) break;
        }
        append_inferred(batch.field(r, j), valid_utf8);
        ++r;
    }
}

// The fields of column j from row r to n, each given to settle (empty fields
// become nulls first) until settle declines one; the row it stopped at.
template <class Settle>
std::size_t ColumnBuilder::settle_fields(const RowBatch& batch, std::size_t j, std::size_t r, std::size_t n,
                                         Settle settle) {
    const char* text = batch.text;
    const std::size_t stride = batch.width;
    // Spans lie row after row, so a column's fields are one batch width apart: with width 4,
    // column 2 of row 3 is span 14, and the next row's is 18. Column j must be below the width.
    const FieldSpan* span = batch.spans.data() + r * stride + j;
    for (; r < n; ++r, span += stride) {
        const std::string_view s(text + span->begin, span->end - span->begin);
        if (s.empty()) {
            append_null();
        } else if (!settle(s)) {
            // A settle that declines must have stored nothing, since the caller appends this same
            // row by the full rules.
            return r;
        }
    }
    return r;
}

std::size_t ColumnBuilder::append_settled_cells(const RowBatch& batch, std::size_t j, std::size_t r,
                                                std::size_t last) {
    // Returning r unchanged leaves the row to append_cell, which decodes and applies the
    // configured null tokens.
    if (!batch.valid_utf8 || !parser_->plain_numbers() || parser_->has_null_values()) return r;
    switch (dtype_) {
        case DType::INT64:
            return settle_fields(batch, j, r, last, [&](std::string_view s) {
                std::int64_t v = 0;
                // Unlike int_run, this makes no extra check for leading zeros or signs: the type
                // is fixed, so no later move depends on how the integer was written.
                if (!plain_int64(s, v)) return false;
                ints_.push_back(v);
                ++size_;
                return true;
            });
        case DType::FLOAT64:
            return settle_fields(batch, j, r, last, [&](std::string_view s) {
                double v = 0;
                if (!plain_float64(s, v)) return false;
                floats_.push_back(v);
                ++size_;
                return true;
            });
        case DType::STRING: return text_run(batch, j, r, last);
        default: return r;
    }
}

std::size_t ColumnBuilder::int_run(const RowBatch& batch, std::size_t j, std::size_t r, std::size_t n) {
    return settle_fields(batch, j, r, n, [&](std::string_view s) {
        // A leading zero makes an unsigned integer text, a sign of '+' or a
        // negative zero makes a cell a float column would not carry as is:
        // the full rules decide those.
        const char c0 = s[0];
        PlainNumber number;
        std::int64_t v = 0;
        if (scan_padded_number(s, number) && number.kind == PlainNumber::Integer) {
            v = number.int_value;
            // This loop never sets inexact_int_, so "-0" has to go through infer_and_store, which
            // does.
            if (v == 0 && c0 == '-') return false;
        } else if ((c0 == '0' && s.size() > 1) || c0 == '+' || !plain_int64(s, v) || (v == 0 && c0 == '-')) {
            return false;
        }
        ints_.push_back(v);
        ++size_;
        return true;
    });
}

std::size_t ColumnBuilder::float_run(const RowBatch& batch, std::size_t j, std::size_t r, std::size_t n) {
    return settle_fields(batch, j, r, n, [&](std::string_view s) {
        // An integer or a decimal keeps the column a float column; an unsigned
        // integer with a leading zero is text, and the rest is for the full rules.
        PlainNumber number;
        if (!scan_padded_number(s, number)) number = scan_plain_number(s);
        if (number.kind != PlainNumber::Integer && number.kind != PlainNumber::Float) return false;
        floats_.push_back(number.float_value);
        ++size_;
        return true;
    });
}

std::size_t ColumnBuilder::text_run(const RowBatch& batch, std::size_t j, std::size_t r, std::size_t n) {
    return settle_fields(batch, j, r, n, [&](std::string_view s) {
        text_->push_back(s);
        ++size_;
        return true;
    });
}

// Switches the buffer for the size_ rows already stored. Integers are copied to floats only when
// no flag casts doubt on them, and a column of true nulls needs only filler. In every other case
// rows 0 to n - 1 get placeholders and are marked for refill.
void ColumnBuilder::move_to(DType type) {
    const std::uint64_t n = size_;
    const std::uint64_t room = std::max(n, capacity_hint_);
    const bool carry_ints = dtype_ == DType::INT64 && type == DType::FLOAT64 && !odd_ && !inexact_int_;
    const bool all_null = dtype_ == DType::NULL_TYPE && !odd_;
    if (!carry_ints && !all_null) refill_ = n;
    switch (type) {
        case DType::STRING:
            text_ = std::make_unique<TextData>();
            text_->reserve(room - n);
            if (n != 0) {
                Spare& late = spare();
                // The new text_ starts at row n. The n earlier rows are counted as pending even
                // when all are null, so that finish can put them back in front.
                late.text_pending = n;
                late.text_head.reserve(n);
            }
            break;
        case DType::INT64:
            ints_.reserve(room);
            ints_.resize(n, 0);
            break;
        case DType::FLOAT64:
            floats_.reserve(room);
            if (carry_ints) {
                for (const std::int64_t v : ints_) floats_.push_back(static_cast<double>(v));
            } else {
                floats_.resize(n, 0.0);
            }
            break;
        // Earlier rows need no bits here; settle and finish extend the mask to the full length.
        case DType::BOOL: bools_.reserve(room); break;
        default: break;
    }
    // Must follow the copy above, which still reads ints_.
    if (type != DType::INT64) release(ints_);
    if (type != DType::FLOAT64) release(floats_);
    if (type != DType::BOOL) release(bools_);
    dtype_ = type;
}

void ColumnBuilder::settle() {
    // A column that saw no typed field ends as STRING. If it held odd fields, this move also marks
    // its rows for refill, so refill_rows is to be read after settle.
    if (dtype_ == DType::NULL_TYPE) move_to(DType::STRING);
    // Both masks grow only on demand, and refill sets bits by row number, so they must first cover
    // all rows.
    nulls_.resize(size_);
    if (dtype_ == DType::BOOL) bools_.resize(size_);
}

void ColumnBuilder::refill_null(std::uint64_t row) {
    switch (dtype_) {
        case DType::STRING: {
            TextData& head = spare().text_head;
            // Pads up to and including this row: with 3 texts in head and row 5, three empty ones
            // are added. Rows must come in ascending order, or the unsigned difference wraps.
            head.append_empty(row + 1 - head.size());
            break;
        }
        case DType::INT64: ints_[row] = 0; break;
        case DType::FLOAT64: floats_[row] = 0.0; break;
        case DType::BOOL: bools_.set(row, false); break;
        default: break;
    }
    nulls_.set(row, true);
}

void ColumnBuilder::refill(std::uint64_t row, std::string_view token) {
    const std::string_view s = parser_->decoded_view(token, scratch());
    if (parser_->null_token(s)) return refill_null(row);
    switch (dtype_) {
        case DType::STRING: {
            TextData& head = spare().text_head;
            head.append_empty(row - head.size());
            head.push_back(s);
            break;
        }
        case DType::INT64: {
            std::int64_t v = 0;
            // A field that fails under the final type becomes null here; the forced setting is not
            // consulted.
            if (!parser_->to_int64(s, v)) return refill_null(row);
            ints_[row] = v;
            break;
        }
        case DType::FLOAT64: {
            double v = 0;
            if (!parser_->to_float64(s, v)) return refill_null(row);
            floats_[row] = v;
            break;
        }
        case DType::BOOL: {
            bool v = false;
            if (!CsvParser::to_bool(s, v)) return refill_null(row);
            bools_.set(row, v);
            break;
        }
        default: return refill_null(row);
    }
    // The first pass may have stored this field as null, so the bit has to be cleared explicitly.
    nulls_.set(row, false);
}

Column ColumnBuilder::finish(std::string name) {
    nulls_.resize(size_);
    ColumnData data;
    switch (dtype_) {
        case DType::STRING:
            if (spare_ && spare_->text_pending != 0) {
                const TextData& head = spare().text_head;
                TextData all;
                all.reserve(size_, head.byte_size() + text_->byte_size());
                all.append_range(head, 0, head.size());
                // Fills pending rows that were not refilled, such as leading nulls. With 5
                // pending, 3 in head and 4 in text_, the result is 3 + 2 + 4 = 9 rows, matching
                // size_.
                all.append_empty(spare_->text_pending - head.size());
                all.append_range(*text_, 0, text_->size());
                *text_ = std::move(all);
            }
            text_->shrink_to_fit();
            data = std::move(*text_);
            text_.reset();
            break;
        case DType::INT64:
            trim_capacity(ints_);
            data = std::move(ints_);
            break;
        case DType::FLOAT64:
            trim_capacity(floats_);
            data = std::move(floats_);
            break;
        case DType::BOOL:
            // Drops the extra bits left by doubling, or adds the missing ones after the last true
            // cell.
            bools_.resize(size_);
            data = std::move(bools_);
            break;
        default: break;
    }
    spare_.reset();
    // The buffers are moved out and text_ is reset, so the builder must not be appended to or
    // finished again.
    return Column(std::move(name), dtype_, std::move(data), std::move(nulls_));
}

}  // namespace velmor
