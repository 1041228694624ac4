#include "velmor/ops/encoding.hpp"

#include <algorithm>
#include <bit>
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

// Distinct non-null texts of a column in byte order, and each row's category
// as the id of its text in the order first met (kNullCode for nulls); id_of
// gives the id of each category in byte order. The views point into the
// input frame.
struct Categories {
    std::vector<std::string_view> sorted;
    std::vector<std::uint32_t> id_of;
    ValueBuffer<std::uint32_t> codes;
};

// TextIds::short_text_word of a text of n bytes at p, where 8 bytes may be
// read from p: one load, the bytes past the text masked off, no branch on n.
inline std::uint64_t short_word_at(const char* p, std::uint64_t n) noexcept {
    const std::uint64_t keep = (std::uint64_t{1} << ((8 * n) & 63)) - 1;
    const std::uint64_t word = (hash_detail::load64(p) & keep) | n << 56;
    return n >= 8 ? TextIds::kLongText : word;
}

// The rows of a column of a few short categories, the common case, with no
// hash and no branch on the values: a text of up to 7 bytes is one word
// (short_text_word), compared with the words of all categories met so far at
// once. Returns the first row it did not settle: a longer text, or one
// category too many, sends the rest of the column through the table, which
// already holds the few in their order.
std::uint64_t code_few_short(const TextData& src, const NullMask& mask, TextIds& ids, std::uint32_t* codes) {
    constexpr std::size_t kFew = 16;
    std::uint64_t few_words[kFew];
    std::uint32_t few_ids[kFew];
    std::size_t few = 0;
    const std::uint64_t n = src.size();
    const char* base = src.base();
    const std::uint64_t block = src.block_size();
    for (std::uint64_t first = 0; first < n; first += NullMask::kWordBits) {
        if (first % kRowsPerPoll == 0) poll_interrupt();
        const std::uint64_t last = std::min(n, first + NullMask::kWordBits);
        const std::uint64_t nulls = mask.word(first / NullMask::kWordBits);
        for (std::uint64_t r = first; r < last; ++r) {
            const std::uint64_t b = src.begin_of(r);
            const std::uint64_t e = src.end_of(r);
            const std::uint64_t word = b + 8 <= block ? short_word_at(base + b, e - b)
                                                      : TextIds::short_text_word(src[r]);
            std::uint32_t hits = 0;
            for (std::size_t k = 0; k < few; ++k) hits |= static_cast<std::uint32_t>(few_words[k] == word) << k;
            const bool null = ((nulls >> (r - first)) & 1) != 0;
            if (hits == 0 && !null) [[unlikely]] {
                if (word == TextIds::kLongText || few == kFew) return r;
                few_words[few] = word;
                few_ids[few] = static_cast<std::uint32_t>(ids.id(src[r]));
                hits = std::uint32_t{1} << few;
                ++few;
            }
            // A null row holds the empty text, which may be a category too.
            codes[r] = null ? kNullCode : few_ids[std::countr_zero(hits | std::uint32_t{1} << kFew) & (kFew - 1)];
        }
    }
    return n;
}

Categories collect_categories(const Column& c, const HashKey& key) {
    const auto& src = std::get<TextData>(c.data());
    const NullMask& mask = c.null_mask();
    const bool any_null = mask.has_nulls();
    Categories out;
    const std::size_t n = src.size();
    out.codes.resize(n);  // every row is written
    std::uint32_t* const codes = out.codes.data();
    TextIds ids(key);
    std::uint64_t r = code_few_short(src, mask, ids, codes);
    for (; r < n; ++r) {
        if (r % kRowsPerPoll == 0) poll_interrupt();
        codes[r] = any_null && mask[r] ? kNullCode : static_cast<std::uint32_t>(ids.id(src[r]));
    }
    // string_view compares through char_traits<char>, i.e. as unsigned bytes.
    const auto& first_seen = ids.texts();
    out.id_of.resize(first_seen.size());
    for (std::uint32_t k = 0; k < out.id_of.size(); ++k) out.id_of[k] = k;
    std::sort(out.id_of.begin(), out.id_of.end(),
              [&](std::uint32_t x, std::uint32_t y) { return first_seen[x] < first_seen[y]; });
    out.sorted.reserve(out.id_of.size());
    for (const std::uint32_t id : out.id_of) out.sorted.push_back(first_seen[id]);
    return out;
}

// Each indicator written whole, 0 or 1 per row, a block of rows at a time
// for all of them, while the block's codes are in cache: one pass over the
// output memory, with no zeros written first and no branch per row.
std::vector<ValueBuffer<std::int64_t>> indicators_of(const Categories& plan, std::uint64_t n) {
    std::vector<ValueBuffer<std::int64_t>> out(plan.id_of.size());
    for (auto& column : out) column.resize(n);
    constexpr std::uint64_t kBlock = kRowsPerPoll;
    const std::uint32_t* const codes = plan.codes.data();
    for (std::uint64_t first = 0; first < n; first += kBlock) {
        poll_interrupt();
        const std::uint64_t last = std::min(n, first + kBlock);
        for (std::size_t k = 0; k < out.size(); ++k) {
            const std::uint32_t id = plan.id_of[k];
            std::int64_t* const o = out[k].data();
            for (std::uint64_t r = first; r < last; ++r) o[r] = codes[r] == id;
        }
    }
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
    out.reserve(frame.num_cols() + reserved.size());
    for (const auto& c : frame.columns()) out.push_back(c.clone());

    const std::uint64_t n = frame.num_rows();
    for (std::size_t i = 0; i < column_names.size(); ++i) {
        const Categories& plan = plans[i];
        auto indicators = indicators_of(plan, n);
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
