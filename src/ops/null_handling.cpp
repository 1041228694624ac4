#include "velmor/ops/null_handling.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "mask_words.hpp"
#include "masked_fill.hpp"
#include "velmor/ops/row_selection.hpp"
#include "velmor/ops/value_rules.hpp"
#include "velmor/text_forms.hpp"

namespace velmor {

namespace {

[[noreturn]] void throw_incompatible() {
    throw std::invalid_argument("Fill value is incompatible with target column type");
}

[[noreturn]] void throw_non_finite_float() {
    throw std::invalid_argument("Non-finite numeric fill values are not permitted for float columns.");
}

// The fill value converted to a column's type; monostate when nothing is filled.
CellValue fill_cell_for(DType dtype, const CellValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return std::monostate{};
    switch (dtype) {
        case DType::STRING:
            switch (value.index()) {
                case 1: return std::get<std::string>(value);
                case 2: return int64_to_text(std::get<std::int64_t>(value));
                case 3: return double_to_fixed_text(std::get<double>(value));
                default: return std::string(bool_to_text(std::get<bool>(value)));
            }
        case DType::INT64:
            switch (value.index()) {
                case 1: {
                    std::int64_t v = 0;
                    if (!parse_integer_text_rule(std::get<std::string>(value), v)) throw_incompatible();
                    return v;
                }
                case 2: return std::get<std::int64_t>(value);
                case 3:
                    try {
                        return exact_double_to_int64("Numeric fill value", std::get<double>(value));
                    } catch (const std::invalid_argument&) {
                        throw std::invalid_argument(
                            "Lossy or non-finite numeric fill values are not permitted for integer columns.");
                    }
                default: return std::int64_t{std::get<bool>(value) ? 1 : 0};
            }
        case DType::FLOAT64:
            switch (value.index()) {
                case 1: {
                    double v = 0.0;
                    if (!parse_double_text(std::get<std::string>(value), v)) throw_incompatible();
                    if (!std::isfinite(v)) throw_non_finite_float();
                    return v;
                }
                case 2: return static_cast<double>(std::get<std::int64_t>(value));
                case 3: {
                    const double v = std::get<double>(value);
                    if (!std::isfinite(v)) throw_non_finite_float();
                    return v;
                }
                default: return std::get<bool>(value) ? 1.0 : 0.0;
            }
        case DType::BOOL:
            switch (value.index()) {
                case 1: {
                    bool v = false;
                    if (!parse_bool_token_rule(std::get<std::string>(value), v)) throw_incompatible();
                    return v;
                }
                case 2: return std::get<std::int64_t>(value) != 0;
                case 3: return std::get<double>(value) != 0.0;
                default: return std::get<bool>(value);
            }
        default: throw_incompatible();
    }
}

// One pass into a fresh buffer, a mask word (64 rows) at a time, the fill at
// its null rows: each value is written once, where a copy of the column and
// then the fill went over it twice.
template <class T>
Column filled_column(const Column& source, const ValueBuffer<T>& values, const T& fill) {
    static_assert(sizeof(T) == 8);
    const NullMask& mask = source.null_mask();
    ValueBuffer<T> out(values.size());  // uninitialised: copy8 writes every value
    masked_fill::copy8(values.data(), mask, std::bit_cast<std::uint64_t>(fill), out.data());
    return Column(source.name(), source.dtype(), std::move(out), NullMask(mask.size(), false));
}

// A word at a time: the null bits of each word become the fill. The copy
// first is small (a bit per row); a one-pass build into fresh words measured
// slower.
Column filled_column(const Column& source, const BoolData& values, bool fill) {
    const NullMask& mask = source.null_mask();
    BoolData out(values);
    std::uint64_t* words = out.mutable_words();
    for_each_mask_word(mask, [&](std::uint64_t first, std::uint64_t, std::uint64_t nulls) {
        std::uint64_t& w = words[first / NullMask::kWordBits];
        w = fill ? w | nulls : w & ~nulls;
    });
    return Column(source.name(), source.dtype(), std::move(out), NullMask(mask.size(), false));
}

// Runs of texts between nulls are copied as blocks, the fill put in between.
Column filled_column(const Column& source, const TextData& values, std::string_view fill) {
    const NullMask& mask = source.null_mask();
    const std::uint64_t n = mask.size();
    TextData out;
    out.reserve(n, values.byte_size() + mask.null_count() * fill.size());
    for_each_mask_word(mask, [&](std::uint64_t first, std::uint64_t last, std::uint64_t nulls) {
        std::uint64_t r = first;
        for (; nulls != 0; nulls &= nulls - 1) {
            const std::uint64_t at = first + static_cast<std::uint64_t>(std::countr_zero(nulls));
            out.append_range(values, r, at);
            out.push_back(fill);
            r = at + 1;
        }
        out.append_range(values, r, last);
    });
    return Column(source.name(), source.dtype(), std::move(out), NullMask(n, false));
}

template <class T>
bool same_bits(const T& a, const T& b) noexcept {
    if constexpr (std::is_same_v<T, double>) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);  // -0.0 is not 0.0
    } else {
        return a == b;
    }
}

// Whether every null row already holds the fill as its placeholder, bit for
// bit. Then the filled column is the same values with no nulls, shared: the
// usual fill of 0 (or 0.0, false, "") costs no copy.
template <class Values, class T>
bool nulls_hold(const Values& values, const NullMask& mask, const T& fill) {
    const std::uint64_t words = NullMask::words_for(mask.size());
    for (std::uint64_t w = 0; w < words; ++w) {
        for (std::uint64_t nulls = mask.word(w); nulls != 0; nulls &= nulls - 1) {
            const std::uint64_t row = w * NullMask::kWordBits + static_cast<std::uint64_t>(std::countr_zero(nulls));
            if (!same_bits<T>(values[row], fill)) return false;
        }
    }
    return true;
}

template <class Values, class T>
Column fill_or_share(const Column& source, const Values& values, const T& fill) {
    if (nulls_hold(values, source.null_mask(), fill)) return source.without_nulls();
    return filled_column(source, values, fill);
}

Column fill_column(const Column& source, const CellValue& fill) {
    if (std::holds_alternative<std::monostate>(fill) || !source.null_mask().has_nulls()) return source.clone();
    const ColumnData& data = source.data();
    switch (data.index()) {
        case 1: return fill_or_share(source, std::get<1>(data), std::string_view(std::get<std::string>(fill)));
        case 2: return fill_or_share(source, std::get<2>(data), std::get<std::int64_t>(fill));
        case 3: return fill_or_share(source, std::get<3>(data), std::get<double>(fill));
        default: return fill_or_share(source, std::get<4>(data), std::get<bool>(fill));
    }
}

}  // namespace

Frame drop_nulls(const Frame& frame, const Subset& subset) {
    if (subset && subset->empty()) throw std::invalid_argument("drop_nulls subset cannot be empty");
    std::vector<std::uint64_t> positions = resolve_subset(frame, subset);
    // No column to filter: the mask of kept rows would take memory in
    // proportion to a row count that nothing holds.
    if (frame.num_cols() == 0) return keep_rows(frame, {});

    // A row survives when no considered column is null there: the masks are
    // ORed a word at a time, columns without nulls are skipped.
    const std::uint64_t n = frame.num_rows();
    std::vector<std::uint64_t> dropped;
    std::vector<bool> seen(frame.num_cols(), false);
    for (auto p : positions) {
        if (seen[p]) continue;
        seen[p] = true;
        const NullMask& mask = frame.column(p).null_mask();
        if (!mask.has_nulls()) continue;
        if (dropped.empty()) dropped.assign(NullMask::words_for(std::max<std::uint64_t>(n, mask.size())), 0);
        mask.or_into(dropped.data());
    }
    std::vector<std::uint64_t> keep(NullMask::words_for(n), ~std::uint64_t{0});
    if (!dropped.empty())
        for (std::uint64_t w = 0; w < keep.size(); ++w) keep[w] = ~dropped[w];
    if (n % NullMask::kWordBits != 0) keep.back() &= (std::uint64_t{1} << (n % NullMask::kWordBits)) - 1;
    return keep_rows(frame, keep);
}

Frame fill_nulls(const Frame& frame, const CellValue& value, const Subset& subset) {
    std::vector<std::uint64_t> positions = resolve_subset(frame, subset);
    std::vector<bool> considered(frame.num_cols(), false);
    for (auto p : positions) considered[p] = true;

    std::vector<Column> out;
    out.reserve(frame.num_cols());
    for (std::uint64_t i = 0; i < frame.num_cols(); ++i) {
        const Column& c = frame.column(i);
        if (!considered[i]) {
            out.push_back(c.clone());
            continue;
        }
        out.push_back(fill_column(c, fill_cell_for(c.dtype(), value)));
    }
    return Frame(std::move(out));
}

}  // namespace velmor
