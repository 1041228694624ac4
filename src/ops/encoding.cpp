/*
 * Turns STRING columns of a frame into INT64 ones, either a 0/1 indicator column per distinct text
 * or one column of codes taken from a given mapping. Both encoders check the dtypes first, then
 * clone the input columns and append the generated ones behind them, so the sources stay in the
 * result. Texts are numbered in first-seen order by a TextIds table built anew for each column,
 * and rows then work with those small numbers instead of the text. Generated names are reserved
 * before an output column is built, so a name clash throws before the columns are cloned.
 */
#include "velmor/ops/encoding.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "velmor/interrupt.hpp"
#include "velmor/key_hash.hpp"
#include "velmor/text_ids.hpp"
#include "velmor/value_buffer.hpp"

namespace velmor {

namespace {

// Codes index into the sorted texts, so this value has to be tested for before a code is used as
// an index.
constexpr std::uint32_t kNullCode = std::numeric_limits<std::uint32_t>::max();

// Distinct non-null texts of a column in byte order, and each row's position
// among them (kNullCode for nulls). The views point into the input frame.
struct Categories {
    std::vector<std::string_view> sorted;
    std::vector<std::uint32_t> codes;
};

// Codes are first-seen ids while the rows are read and become sorted positions only at the end,
// since the order is unknown until the last row has been seen.
Categories collect_categories(const Column& c, const HashKey& key) {
    const auto& src = std::get<TextData>(c.data());
    const NullMask& mask = c.null_mask();
    const bool any_null = mask.has_nulls();
    Categories out;
    const std::size_t n = src.size();
    out.codes.resize(n);
    TextIds ids(key);
    // A few short categories, the common case: a text of up to 7 bytes is one
    // word (short_text_word), matched against the few met so far with no
    // hash. A longer text, or one category too many, sends the rest of the
    // column through the table, which already holds the few in their order.
    constexpr std::size_t kFew = 16;
    std::uint64_t few_words[kFew];
    std::uint32_t few_ids[kFew];
    std::size_t few = 0;
    std::size_t r = 0;
    for (; r < n; ++r) {
        if (r % kRowsPerPoll == 0) poll_interrupt();
        if (any_null && mask[r]) {
            out.codes[r] = kNullCode;
            continue;
        }
        const std::string_view text = src[r];
        const std::uint64_t word = TextIds::short_text_word(text);
        if (word == TextIds::kLongText) break;
        std::size_t k = 0;
        while (k < few && few_words[k] != word) ++k;
        if (k == few) {
            if (few == kFew) break;
            few_words[few] = word;
            // Registering the text in the table as well gives it the same id there, so the second
            // loop can carry on without renumbering.
            few_ids[few] = static_cast<std::uint32_t>(ids.id(text));
            ++few;
        }
        out.codes[r] = few_ids[k];
    }
    // r has not moved since the break, so the row that ended the first loop gets its code here.
    // With 16 short texts known, a 17th stops that loop and becomes id 16.
    for (; r < n; ++r) {
        if (r % kRowsPerPoll == 0) poll_interrupt();
        out.codes[r] = any_null && mask[r] ? kNullCode : static_cast<std::uint32_t>(ids.id(src[r]));
    }
    // string_view compares through char_traits<char>, i.e. as unsigned bytes.
    const auto& first_seen = ids.texts();
    std::vector<std::uint32_t> order(first_seen.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    // The texts are distinct, so there are no ties and the result does not depend on row order.
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) { return first_seen[x] < first_seen[y]; });
    std::vector<std::uint32_t> rank(first_seen.size());
    out.sorted.reserve(order.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) {
        // rank is the inverse of order. For texts first seen as c, a, b, order is 1, 2, 0 and rank
        // is 2, 0, 1, so rows c, a, b, c go from codes 0, 1, 2, 0 to 2, 0, 1, 2.
        rank[order[k]] = k;
        out.sorted.push_back(first_seen[order[k]]);
    }
    for (auto& code : out.codes)
        if (code != kNullCode) code = rank[code];
    return out;
}

void require_string_columns(const Frame& frame, const std::vector<std::string>& names, const char* message_head,
                            const char* message_tail) {
    for (const auto& name : names) {
        if (frame.column(name).dtype() != DType::STRING) {
            throw std::invalid_argument(std::string(message_head) + name + message_tail);
        }
    }
}

std::string one_hot_name(const std::string& source, std::string_view category) {
    std::string name;
    name.reserve(source.size() + 1 + category.size());
    name += source;
    name += '_';
    name += category;
    return name;
}

}  // namespace

// Throws if the name is taken by an input column or an earlier generated one, and records it
// otherwise. Different sources can clash: column a with text b_c and column a_b with text c both
// give a_b_c under one-hot encoding.
void reserve_generated_name(const Frame& frame, std::unordered_set<std::string>& reserved, const std::string& name) {
    if (frame.has_column(name) || reserved.count(name) != 0) {
        throw std::invalid_argument("encode_categorical: generated column name '" + name +
                                    "' conflicts with an existing or generated column.");
    }
    reserved.insert(name);
}

// A null row gets 0 in each indicator of its column, and the indicators themselves hold no nulls.
// A column with nothing but nulls adds no indicators.
Frame encode_one_hot_native(const Frame& frame, const std::vector<std::string>& column_names) {
    require_string_columns(frame, column_names, "encode_one_hot_native: column '",
                           "' is not STRING dtype. One-Hot encoding only supports STRING columns.");

    std::vector<Categories> plans;
    plans.reserve(column_names.size());
    std::unordered_set<std::string> reserved;
    const HashKey key = fresh_hash_key();
    for (const auto& name : column_names) {
        plans.push_back(collect_categories(frame.column(name), key));
        for (auto category : plans.back().sorted) reserve_generated_name(frame, reserved, one_hot_name(name, category));
    }

    std::vector<Column> out;
    // Each reserved name stands for exactly one indicator, so this is the final column count.
    out.reserve(frame.num_cols() + reserved.size());
    for (const auto& c : frame.columns()) out.push_back(c.clone());

    const std::uint64_t n = frame.num_rows();
    for (std::size_t i = 0; i < column_names.size(); ++i) {
        const Categories& plan = plans[i];
        // Every indicator starts as zeros and only its ones are written, so a
        // page of rows where a category never occurs is never touched.
        std::vector<ValueBuffer<std::int64_t>> indicators;
        // With the room set aside, no buffer is relocated by a later push_back after its data
        // pointer has gone into ones_of.
        indicators.reserve(plan.sorted.size());
        std::vector<std::int64_t*> ones_of(plan.sorted.size());
        for (std::size_t k = 0; k < plan.sorted.size(); ++k) {
            indicators.push_back(zero_values<std::int64_t>(n));
            ones_of[k] = indicators.back().data();
        }
        for_each_row_polled(n, [&](std::uint64_t r) {
            const std::uint32_t code = plan.codes[r];
            if (code != kNullCode) ones_of[code][r] = 1;
        });
        for (std::size_t k = 0; k < plan.sorted.size(); ++k) {
            out.emplace_back(one_hot_name(column_names[i], plan.sorted[k]), DType::INT64, std::move(indicators[k]),
                             NullMask(n, false));
        }
    }
    return Frame(std::move(out));
}

Frame encode_ordinal_native(const Frame& frame, const std::vector<std::string>& column_names,
                            const OrdinalMappings& ordinal_mappings) {
    require_string_columns(frame, column_names, "encode_ordinal_native: column '",
                           "' is not STRING dtype. Ordinal encoding only supports STRING columns.");
    std::unordered_set<std::string> reserved;
    for (const auto& name : column_names) reserve_generated_name(frame, reserved, name + "_ordinal");

    std::vector<Column> out;
    out.reserve(frame.num_cols() + column_names.size());
    const HashKey key = fresh_hash_key();
    for (const auto& c : frame.columns()) out.push_back(c.clone());

    for (const auto& name : column_names) {
        // A column without a mapping is refused even if it has no rows or only nulls.
        auto mapping = ordinal_mappings.find(name);
        if (mapping == ordinal_mappings.end()) {
            throw std::invalid_argument("encode_ordinal_native: no ordinal mapping provided for column '" + name +
                                        "'.");
        }
        // Each distinct text is looked up in the mapping once, when first met.
        const Column& c = frame.column(name);
        const auto& src = std::get<TextData>(c.data());
        const NullMask& mask = c.null_mask();
        const bool any_null = mask.has_nulls();
        TextIds ids(key);
        std::vector<std::int64_t> code_of;  // by text id
        ValueBuffer<std::int64_t> codes = zero_values<std::int64_t>(src.size());
        for (std::size_t r = 0; r < src.size(); ++r) {
            if (r % kRowsPerPoll == 0) poll_interrupt();
            // A null needs no mapping entry; its value stays 0 beneath the mask.
            if (any_null && mask[r]) continue;
            const std::uint64_t id = ids.id(src[r]);
            // Ids are handed out as 0, 1, 2 and so on, so an id equal to the size is a new text,
            // and the push_back below keeps code_of in step. With lo mapped to 1 and hi to 5, rows
            // lo, hi, lo get ids 0, 1, 0 and codes 1, 5, 1.
            if (id == code_of.size()) {
                auto it = mapping->second.find(std::string(src[r]));
                if (it == mapping->second.end()) {
                    throw std::invalid_argument("encode_ordinal_native: value '" + std::string(src[r]) +
                                                "' in column '" + name + "' has no mapping entry.");
                }
                code_of.push_back(it->second);
            }
            codes[r] = code_of[id];
        }
        // The source's mask goes with the codes, so a null text stays null and is not mistaken for
        // a real code 0.
        out.emplace_back(name + "_ordinal", DType::INT64, std::move(codes), mask);
    }
    return Frame(std::move(out));
}

}  // namespace velmor
