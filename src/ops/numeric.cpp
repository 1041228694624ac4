/*
 * Three operations that read a const frame and return a new one: clamping numbers to bounds,
 * dividing one column by another, and joining cells of a row into text. Columns an operation does
 * not compute are cloned, so the result keeps the input's column order. The public functions at
 * the end resolve names to columns and check types or bounds, then hand typed storage to the
 * helpers above them. Those helpers pick the variant alternative by dtype, so a column's dtype and
 * its stored data must agree. Text joining measures a row first and then writes it, and both steps
 * go through the same per-column source object.
 */
#include "velmor/ops/numeric.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "divide_rows.hpp"
#include "velmor/interrupt.hpp"
#include "velmor/ops/value_rules.hpp"
#include "velmor/text_forms.hpp"

namespace velmor {

namespace {

using Int64s = ValueBuffer<std::int64_t>;
using Doubles = ValueBuffer<double>;

// One flag per frame column. No subset selects all columns, while a subset that is present but
// empty selects none. A name given twice just sets the same flag again.
std::vector<bool> clip_selection(const Frame& frame, const Subset& subset) {
    if (!subset) return std::vector<bool>(frame.num_cols(), true);
    std::vector<bool> selected(frame.num_cols(), false);
    for (const auto& name : *subset) selected[frame.column_index(name)] = true;
    return selected;
}

// Null rows get 0 instead of a clamped placeholder, and the mask carries over unchanged. The upper
// bound is applied last, so it wins when the bounds cross: with lo 5 and hi 3, the value 4 becomes
// 5 and then 3.
Column clip_int_column(const Column& c, std::int64_t lo, std::int64_t hi) {
    const auto& src = std::get<Int64s>(c.data());
    const NullMask& mask = c.null_mask();
    Int64s out(src.size());
    for (std::size_t r = 0; r < src.size(); ++r) out[r] = mask[r] ? 0 : std::min(hi, std::max(lo, src[r]));
    return Column(c.name(), DType::INT64, std::move(out), mask);
}

// Written as plain comparisons so that a NaN value or a NaN bound leaves the
// value as it is.
Column clip_float_column(const Column& c, std::optional<double> lower, std::optional<double> upper) {
    const auto& src = std::get<Doubles>(c.data());
    const NullMask& mask = c.null_mask();
    const bool has_lo = lower.has_value();
    const bool has_hi = upper.has_value();
    // The 0.0 for an absent bound is never compared, because has_lo and has_hi are tested first.
    // It must not be taken for a real bound of zero.
    const double lo = lower.value_or(0.0);
    const double hi = upper.value_or(0.0);
    Doubles out(src.size());
    for (std::size_t r = 0; r < src.size(); ++r) {
        if (mask[r]) {
            out[r] = 0.0;
            continue;
        }
        double m = src[r];
        // The order matters when the bounds cross: the upper test sees the value already raised,
        // so hi wins, as in clip_int_column.
        if (has_lo && lo > m) m = lo;
        if (has_hi && hi < m) m = hi;
        out[r] = m;
    }
    return Column(c.name(), DType::FLOAT64, std::move(out), mask);
}

// Values of an INT64 or FLOAT64 column read as doubles.
class NumericView {
public:
    explicit NumericView(const Column& c)
        : ints_(c.dtype() == DType::INT64 ? &std::get<Int64s>(c.data()) : nullptr),
          doubles_(c.dtype() == DType::FLOAT64 ? &std::get<Doubles>(c.data()) : nullptr) {}
    double operator[](std::size_t r) const {
        return ints_ != nullptr ? static_cast<double>((*ints_)[r]) : (*doubles_)[r];
    }

private:
    const Int64s* ints_;
    const Doubles* doubles_;
};

bool is_numeric(DType t) noexcept { return t == DType::INT64 || t == DType::FLOAT64; }

// Picks the divide overload for the denominator's type; the numerator's type is already fixed by
// N. The caller must have checked that den is INT64 or FLOAT64, since anything that is not INT64
// is read as doubles and std::get would throw for other storage. Both masks go along, so divide
// can tell null rows from the placeholders stored in them.
template <class N>
void divide_by(const N& num, const Column& den, const NullMask& num_mask, double fill, Doubles& out) {
    out.resize(num_mask.size());  // every row is written: no pass of zeros first
    if (den.dtype() == DType::INT64) {
        divide_rows::divide(num.data(), std::get<Int64s>(den.data()).data(), num_mask, den.null_mask(), fill,
                            out.data());
    } else {
        divide_rows::divide(num.data(), std::get<Doubles>(den.data()).data(), num_mask, den.null_mask(), fill,
                            out.data());
    }
}

// "%.17g", marked as a float by ".0" when it reads like an integer. That is
// exactly when v is integral and below 1e17: from 1e17 on %.17g takes the
// exponent form, and a fraction of a double below 2^53 is at least one ulp,
// more than half a unit in the 17th digit, so it never rounds away.
char* write_combined_double(char* out, double v) {
    // Examples: 3.0 gives "3" and becomes "3.0", -0.0 becomes "-0.0", and 2.5 stays as it is. 1e17
    // fails the first test and keeps its exponent. NaN and the infinities fail it too, so they get
    // no suffix.
    char* end = write_double_g17_text(out, v);
    if (std::fabs(v) < 1e17 && std::trunc(v) == v) {
        *end++ = '.';
        *end++ = '0';
    }
    return end;
}

// One source column of combine_columns with its storage resolved once.
struct CombineSource {
    DType type;
    const NullMask* mask;
    const TextData* strings = nullptr;
    const Int64s* ints = nullptr;
    const Doubles* doubles = nullptr;
    const BoolData* bools = nullptr;

    explicit CombineSource(const Column& c) : type(c.dtype()), mask(&c.null_mask()) {
        switch (type) {
            case DType::STRING: strings = &std::get<TextData>(c.data()); break;
            case DType::INT64: ints = &std::get<Int64s>(c.data()); break;
            case DType::FLOAT64: doubles = &std::get<Doubles>(c.data()); break;
            case DType::BOOL: bools = &std::get<BoolData>(c.data()); break;
            default: break;
        }
    }

    // Room the rendering of row r may take.
    std::size_t room(std::uint64_t r) const {
        switch (type) {
            case DType::STRING: return (*strings)[r].size();
            case DType::INT64: return kInt64TextMax;
            case DType::FLOAT64: return kG17TextMax + 2;
            case DType::BOOL: return 5;
            default: return 0;
        }
    }

    // Returns the position just past the last byte written, with no terminator. It does not look
    // at the mask, so the caller has to skip null rows, whose stored value is only a placeholder.
    char* write(char* out, std::uint64_t r) const {
        switch (type) {
            case DType::STRING: {
                const std::string_view t = (*strings)[r];
                return std::copy(t.begin(), t.end(), out);
            }
            case DType::INT64: return write_int64_text(out, (*ints)[r]);
            case DType::FLOAT64: return write_combined_double(out, (*doubles)[r]);
            case DType::BOOL: {
                const std::string_view t = (*bools)[r] ? "True" : "False";
                return std::copy(t.begin(), t.end(), out);
            }
            default: return out;
        }
    }
};

}  // namespace

Frame clip_numeric(const Frame& frame, std::optional<double> lower, std::optional<double> upper,
                   const Subset& subset) {
    const auto selected = clip_selection(frame, subset);
    std::optional<std::pair<std::int64_t, std::int64_t>> int_bounds;
    std::vector<Column> out;
    out.reserve(frame.num_cols());
    for (std::uint64_t i = 0; i < frame.num_cols(); ++i) {
        const Column& c = frame.column(i);
        // Bounds are converted only once a selected INT64 column turns up. A lower bound of 0.5
        // therefore works on a frame with just FLOAT64 columns, but is rejected by
        // exact_double_to_int64 as soon as an integer column is selected.
        if (selected[i] && c.dtype() == DType::INT64) {
            // The bounds depend only on the arguments, so one conversion serves every column.
            if (!int_bounds) {
                // An absent bound becomes the end of the int64 range, which no value can cross, so
                // clip_int_column needs no separate case for it.
                const std::int64_t lo =
                    lower ? exact_double_to_int64("lower", *lower) : std::numeric_limits<std::int64_t>::min();
                const std::int64_t hi =
                    upper ? exact_double_to_int64("upper", *upper) : std::numeric_limits<std::int64_t>::max();
                int_bounds.emplace(lo, hi);
            }
            out.push_back(clip_int_column(c, int_bounds->first, int_bounds->second));
        } else if (selected[i] && c.dtype() == DType::FLOAT64) {
            out.push_back(clip_float_column(c, lower, upper));
        } else {
            out.push_back(c.clone());
        }
    }
    return Frame(std::move(out));
}

Frame safe_divide_columns(const Frame& frame, const std::string& numerator, const std::string& denominator,
                          const std::string& output_column, double fill_value) {
    const Column& num = frame.column(frame.column_index(numerator));
    const Column& den = frame.column(frame.column_index(denominator));
    if (!is_numeric(num.dtype()) || !is_numeric(den.dtype())) {
        throw std::invalid_argument("safe_divide_columns native path requires INT64 or FLOAT64 columns");
    }
    Doubles values;
    if (num.dtype() == DType::INT64) {
        divide_by(std::get<Int64s>(num.data()), den, num.null_mask(), fill_value, values);
    } else {
        divide_by(std::get<Doubles>(num.data()), den, num.null_mask(), fill_value, values);
    }
    // The result is marked as free of nulls whatever the input masks say, so what divide stored in
    // a null row counts as an ordinary value.
    Column result(output_column, DType::FLOAT64, std::move(values), NullMask(frame.num_rows(), false));

    std::vector<Column> out;
    out.reserve(frame.num_cols() + 1);
    bool replaced = false;
    for (const auto& c : frame.columns()) {
        if (c.name() == output_column) {
            // Cloned, not moved, because the loop goes on and result must stay usable if another
            // column has the same name. The quotient was computed before this loop, so the output
            // may replace the numerator or denominator itself.
            out.push_back(result.clone());
            replaced = true;
        } else {
            out.push_back(c.clone());
        }
    }
    if (!replaced) out.push_back(std::move(result));
    return Frame(std::move(out));
}

Frame combine_columns(const Frame& frame, const std::vector<std::string>& names, const std::string& separator,
                      const std::string& output_column) {
    std::vector<CombineSource> sources;
    sources.reserve(names.size());
    for (const auto& name : names) sources.emplace_back(frame.column(frame.column_index(name)));

    const std::uint64_t n = frame.num_rows();
    TextData texts;
    NullMask mask;
    // With no names there is nothing to join and all rows are null. This branch also keeps
    // sources.size() - 1 below from wrapping around at zero.
    if (sources.empty()) {
        mask = NullMask(n, true);
        texts.append_empty(n);
    } else {
        // Valid unless every cell of the row is null, the rare case.
        mask = NullMask(n, false);
        const bool one_byte = separator.size() == 1;
        const char sep = one_byte ? separator[0] : '\0';
        const std::size_t separators = separator.size() * (sources.size() - 1);
        // Only a reservation hint: it covers separators and string bytes, while the text of
        // numbers and booleans is left out.
        std::uint64_t bytes_hint = n * separators;
        for (const auto& src : sources)
            if (src.type == DType::STRING) bytes_hint += src.strings->byte_size();
        texts.reserve(n, bytes_hint);
        // Each row is written straight into the column's bytes, with room for
        // the widest rendering of its cells.
        for (std::uint64_t r = 0; r < n; ++r) {
            if (r % kRowsPerPoll == 0) poll_interrupt();
            // Separators are counted in full even beside null cells, because they are written
            // there too. For "ab", null and true joined by "-", room is 2 + 2 + 5 = 9 and the text
            // is "ab--True", 8 bytes.
            std::size_t room = separators;
            bool any = false;
            for (const auto& src : sources) {
                if ((*src.mask)[r]) continue;
                any = true;
                room += src.room(r);
            }
            if (!any) {
                // The empty text keeps texts and mask in step, one entry per row, though the row
                // is null.
                texts.emplace_back();
                mask.set(r, true);
                continue;
            }
            char* const start = texts.begin_text(room);
            char* out = start;
            for (std::size_t j = 0; j < sources.size(); ++j) {
                if (j > 0) {
                    if (one_byte) {
                        *out++ = sep;
                    } else {
                        out = std::copy(separator.begin(), separator.end(), out);
                    }
                }
                if (!(*sources[j].mask)[r]) out = sources[j].write(out, r);
            }
            // Passes the length really written, which may be less than the room asked for in
            // begin_text.
            texts.end_text(static_cast<std::size_t>(out - start));
        }
    }

    std::vector<Column> out;
    out.reserve(frame.num_cols() + 1);
    for (const auto& c : frame.columns()) out.push_back(c.clone());
    out.emplace_back(output_column, DType::STRING, std::move(texts), std::move(mask));
    return Frame(std::move(out));
}

}  // namespace velmor
