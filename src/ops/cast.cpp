/*
 * Converts the columns of a frame to the target types named in a mapping and returns a new frame
 * with the list of failed cells. The entry point at the end picks a converter by source type; that
 * converter picks a builder by target type and supplies the per-cell rule. A cell that fails its
 * rule goes through a sink shared by the whole column, which throws, records or ignores it, and
 * unless it throws the cell becomes null. Cells that are already null stay null and never reach
 * the sink.
 */
#include "velmor/ops/cast.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "mask_words.hpp"
#include "velmor/ops/value_rules.hpp"
#include "velmor/text_forms.hpp"

namespace velmor {

namespace {

// Names match exactly, including case; any other name gives nullopt, which cast_types turns into
// an exception.
std::optional<DType> target_type(const std::string& name) {
    if (name == "string") return DType::STRING;
    if (name == "int64") return DType::INT64;
    if (name == "float64") return DType::FLOAT64;
    if (name == "bool") return DType::BOOL;
    return std::nullopt;
}

// Applies the policy to the cells of one column that fail their target rule.
class FailureSink {
public:
    // Keeps references to its arguments, so the column name, the target name and the failure list
    // must outlive the sink.
    FailureSink(const std::string& column, const std::string& target, CastErrors errors,
                std::vector<CastFailure>& failures)
        : column_(column), target_(target), errors_(errors), failures_(failures) {}

    // text() renders the rejected cell; it is called only when the policy needs it.
    template <class Text>
    void fail(std::uint64_t row, Text&& text) {
        // The first failure met ends the whole cast. Columns are handled one after another, so a
        // failure at row 9 of the first column is raised before one at row 2 of the second.
        if (errors_ == CastErrors::RAISE) {
            throw std::invalid_argument("Cannot cast column '" + column_ + "' value '" + text() + "' at row " +
                                        std::to_string(row) + " to " + target_);
        }
        if (errors_ == CastErrors::REPORT) failures_.push_back(CastFailure{column_, row, text(), target_});
    }

private:
    const std::string& column_;
    const std::string& target_;
    CastErrors errors_;
    std::vector<CastFailure>& failures_;
};

// Builds the target column: convert(row, out) parses one non-null cell, and a
// cell it rejects becomes null after text(row) has been handed to the policy.
template <class T, class Convert, class Text>
Column build_column(const Column& source, DType target, FailureSink& sink, Convert convert, Text text) {
    const NullMask& mask = source.null_mask();
    // Every slot starts as T{}, and null or rejected rows keep that value under their null bit.
    StorageOf<T> values(mask.size(), T{});
    // The result starts with the source's nulls and gains the rejected rows. The loop walks the
    // source mask, so setting bits in this copy does not affect it.
    NullMask out_mask(mask);
    for_each_mask_word(mask, [&](std::uint64_t first, std::uint64_t last, std::uint64_t nulls) {
        for (std::uint64_t r = first; r < last; ++r) {
            // Bit 0 of nulls belongs to row first: with first = 64, row 67 is tested at bit 3.
            if ((nulls >> (r - first)) & 1U) continue;
            T v{};
            if (convert(r, v)) {
                set_value(values, r, v);
            } else {
                out_mask.set(r, true);
                sink.fail(r, [&] { return text(r); });
            }
        }
    });
    return Column(source.name(), target, std::move(values), std::move(out_mask));
}

// The target STRING column: write(row, out) puts the text of a non-null cell
// straight into the column's byte buffer (room for max_chars) and returns its
// end; null rows keep the empty placeholder.
template <class Write>
Column build_text_column(const Column& source, std::size_t max_chars, std::uint64_t bytes_hint, Write write) {
    const NullMask& mask = source.null_mask();
    TextData values;
    values.reserve(mask.size(), bytes_hint);
    for_each_mask_word(mask, [&](std::uint64_t first, std::uint64_t last, std::uint64_t nulls) {
        for (std::uint64_t r = first; r < last; ++r) {
            if ((nulls >> (r - first)) & 1U) {
                // A null row still appends an entry; without it, the texts after it would move up
                // against the mask.
                values.emplace_back();
                continue;
            }
            // The writer gets a bare pointer with no length, so max_chars must cover the longest
            // text it can produce.
            char* out = values.begin_text(max_chars);
            values.end_text(static_cast<std::size_t>(write(r, out) - out));
        }
    });
    values.shrink_to_fit();
    return Column(source.name(), DType::STRING, std::move(values), mask);
}

// Values are placeholders of the target's storage type, one per row, so the column keeps its
// length although no cell can be read.
Column all_null_column(const std::string& name, DType target, std::size_t n) {
    NullMask mask(n, true);
    switch (target) {
        case DType::STRING: return Column(name, target, TextData(n), std::move(mask));
        case DType::INT64: return Column(name, target, zero_values<std::int64_t>(n), std::move(mask));
        case DType::FLOAT64: return Column(name, target, zero_values<double>(n), std::move(mask));
        default: return Column(name, target, BoolData(n, false), std::move(mask));
    }
}

// Every non-null cell fails: the policy sees each one in row order.
template <class Text>
Column reject_all(const Column& source, DType target, FailureSink& sink, Text text) {
    // Cells that were null stay null and the rejected ones become null, so the result is all null
    // whatever the source held.
    const NullMask& mask = source.null_mask();
    for (std::size_t r = 0; r < mask.size(); ++r)
        if (!mask[r]) sink.fail(r, [&] { return text(r); });
    return all_null_column(source.name(), target, mask.size());
}

// A column of the same storage under its own type: the text round trip gives
// back every value unchanged.
Column same_values(const Column& source) { return source.clone(); }

// Texts starting before this offset may be read `ahead` bytes from their
// start without leaving the byte block; the padded parsers need that.
std::uint64_t read_ahead_limit(const TextData& s, std::uint64_t ahead) noexcept {
    const std::uint64_t block = s.block_size();
    // With a block of 100 bytes and ahead = 16 the limit is 85: a text starting at 84 reads bytes
    // 84 to 99, the last in the block. A block shorter than ahead gives 0, which also keeps the
    // unsigned subtraction from wrapping.
    return block < ahead ? 0 : block - ahead + 1;
}

Column cast_strings(const Column& c, DType target, FailureSink& sink) {
    const auto& s = std::get<TextData>(c.data());
    auto text = [&](std::size_t r) { return std::string(s[r]); };
    switch (target) {
        case DType::STRING: return same_values(c);
        case DType::INT64: {
            const char* bytes = s.base();
            const std::uint64_t read_ahead_end = read_ahead_limit(s, kIntegerReadAhead);
            return build_column<std::int64_t>(
                c, target, sink,
                [&](std::size_t r, std::int64_t& out) {
                    const std::uint64_t begin = s.begin_of(r);
                    // Only the start offset decides. Texts near the end of the block take the rule
                    // that is given the exact view and needs no bytes beyond it.
                    if (begin < read_ahead_end) return parse_integer_text_padded(bytes + begin, s.end_of(r) - begin, out);
                    return parse_integer_text_rule(s[r], out);
                },
                text);
        }
        case DType::FLOAT64: {
            const char* bytes = s.base();
            const std::uint64_t read_ahead_end = read_ahead_limit(s, kDecimalReadAhead);
            return build_column<double>(
                c, target, sink,
                [&](std::size_t r, double& out) {
                    const std::uint64_t begin = s.begin_of(r);
                    const bool parsed = begin < read_ahead_end
                                            ? parse_double_text_padded(bytes + begin, s.end_of(r) - begin, out)
                                            : parse_double_text(s[r], out);
                    // A text that parses to infinity or NaN counts as a failure, so the cell
                    // becomes null instead of holding a non-finite value.
                    return parsed && std::isfinite(out);
                },
                text);
        }
        default:
            return build_column<bool>(
                c, target, sink, [&](std::size_t r, bool& out) { return parse_bool_token_rule(s[r], out); }, text);
    }
}

Column cast_int64s(const Column& c, DType target, FailureSink& sink) {
    const auto& s = std::get<ValueBuffer<std::int64_t>>(c.data());
    auto text = [&](std::size_t r) { return int64_to_text(s[r]); };
    switch (target) {
        case DType::STRING:
            // kInt64TextMax bounds a single cell, while 8 bytes per row is only a guess at the
            // total used to reserve space.
            return build_text_column(c, kInt64TextMax, c.size() * 8,
                                     [&](std::size_t r, char* out) { return write_int64_text(out, s[r]); });
        case DType::INT64: return same_values(c);
        case DType::FLOAT64:
            // Decimal text parsed with correct rounding is the nearest double.
            return build_column<double>(
                c, target, sink,
                [&](std::size_t r, double& out) {
                    // This conversion never fails, but it can round above 2^53: 9007199254740993
                    // becomes 9007199254740992.
                    out = static_cast<double>(s[r]);
                    return true;
                },
                text);
        default:
            return build_column<bool>(
                c, target, sink,
                [&](std::size_t r, bool& out) {
                    // Only 0 and 1 have a boolean meaning; values such as 2 or -1 are rejected
                    // rather than treated as true.
                    if (s[r] != 0 && s[r] != 1) return false;
                    out = s[r] == 1;
                    return true;
                },
                text);
    }
}

Column cast_float64s(const Column& c, DType target, FailureSink& sink) {
    const auto& s = std::get<ValueBuffer<double>>(c.data());
    auto text = [&](std::size_t r) { return double_to_fixed_text(s[r]); };
    switch (target) {
        case DType::STRING:
            return build_text_column(c, kFixedTextMax, c.size() * 12,
                                     [&](std::size_t r, char* out) { return write_double_fixed_text(out, s[r]); });
        case DType::FLOAT64:
            // Finite values are kept exactly rather than rounded to six decimals.
            return build_column<double>(
                c, target, sink,
                [&](std::size_t r, double& out) {
                    out = s[r];
                    // This is why the column is not simply cloned although the type stays the
                    // same: NaN and infinities are failures here too.
                    return std::isfinite(out);
                },
                text);
        default:
            // "%f" text always holds a point or is nan/inf: no integer or boolean token.
            return reject_all(c, target, sink, text);
    }
}

Column cast_bools(const Column& c, DType target, FailureSink& sink) {
    const auto& s = std::get<BoolData>(c.data());
    auto text = [&](std::size_t r) { return std::string(bool_to_text(s[r])); };
    switch (target) {
        case DType::STRING:
            // Five characters hold "false", the longer of the two texts, so the same number serves
            // as the limit per cell and as the reserve per row.
            return build_text_column(c, 5, c.size() * 5, [&](std::size_t r, char* out) {
                const std::string_view t = bool_to_text(s[r]);
                return std::copy(t.begin(), t.end(), out);
            });
        case DType::BOOL: return same_values(c);
        default:
            // "true" and "false" are neither integers nor decimal numbers.
            return reject_all(c, target, sink, text);
    }
}

}  // namespace

std::pair<Frame, std::vector<CastFailure>> cast_types(const Frame& frame, const CastMapping& mapping,
                                                      CastErrors errors) {
    std::vector<Column> out;
    out.reserve(frame.num_cols());
    std::vector<CastFailure> failures;
    for (const Column& c : frame.columns()) {
        // The lookup runs from the frame's columns, so a mapping entry that names no column has no
        // effect, and its target name is not checked either.
        const auto it = mapping.find(c.name());
        if (it == mapping.end()) {
            out.push_back(c.clone());
            continue;
        }
        const std::string& target_name = it->second;
        const std::optional<DType> target = target_type(target_name);
        // An unknown target name throws under every error policy, since it concerns the mapping
        // and not a cell.
        if (!target) {
            throw std::invalid_argument("Unknown target dtype for column '" + c.name() + "': " + target_name);
        }
        FailureSink sink(c.name(), target_name, errors, failures);
        switch (c.dtype()) {
            case DType::STRING: out.push_back(cast_strings(c, *target, sink)); break;
            case DType::INT64: out.push_back(cast_int64s(c, *target, sink)); break;
            case DType::FLOAT64: out.push_back(cast_float64s(c, *target, sink)); break;
            case DType::BOOL: out.push_back(cast_bools(c, *target, sink)); break;
            // A column of any other type has no values to convert: it becomes all null in the
            // target type and reports no failures.
            default: out.push_back(all_null_column(c.name(), *target, c.size())); break;
        }
    }
    // Failures were gathered column by column and are put in row order here, then by column name.
    // Rows 1 and 5 of column a with row 2 of column b come out as 1, 2, 5. Entries equal in both
    // keep the order in which they were found.
    std::stable_sort(failures.begin(), failures.end(), [](const CastFailure& a, const CastFailure& b) {
        if (a.row != b.row) return a.row < b.row;
        return a.column < b.column;
    });
    return {Frame(std::move(out)), std::move(failures)};
}

}  // namespace velmor
