/*
 * Summarises a frame column by column. Frame::describe draws one hash key for the whole call,
 * walks the columns in order and passes those of the four supported types to describe_column.
 * Numbers take a single pass through NumericStats, booleans are counted a word at a time, and
 * strings are hashed in one pass and counted through a TextIds table in a second. Figures come
 * back as doubles, counts included, with null rows kept apart from the values.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "velmor/distinct_estimate.hpp"
#include "velmor/frame.hpp"
#include "velmor/interrupt.hpp"
#include "velmor/pod_buffer.hpp"
#include "velmor/key_hash.hpp"
#include "velmor/text_ids.hpp"

namespace velmor {

namespace {

// Number of distinct non-null strings. All hashes first, with an estimate of
// how many distinct ones they hold, so the table starts at its final size; then
// the probes, each slot prefetched a few rows ahead so their misses overlap.
std::uint64_t count_distinct(const TextData& values, const NullMask& mask, const HashKey& key) {
    constexpr std::uint64_t ahead = 16;
    const bool any_null = mask.has_nulls();
    const std::uint64_t n = values.size();
    PodBuffer<std::uint64_t> hashes;  // every entry written before it is read
    hashes.resize_uninitialized(n);
    DistinctEstimate distinct;
    // Null rows are hashed too, so the whole buffer is filled before the second pass reads ahead
    // in it. Text stored under a null may enter the estimate, which only sizes the table.
    for_each_row_polled(n, [&](std::uint64_t r) { distinct.add(hashes[r] = hash_text(values[r], key)); });
    TextIds ids(key, distinct.value());
    for_each_row_polled(n, [&](std::uint64_t r) {
        // The bound stops the last 16 rows from reading past the end of the hashes.
        if (r + ahead < n) ids.prefetch(hashes[r + ahead]);
        if (!any_null || !mask[r]) ids.id(values[r], hashes[r]);
    });
    return ids.size();
}

struct NumericStats {
    double count = 0, nulls = 0, non_finite = 0, finite = 0, sum = 0;
    // Starting from the opposite infinities lets the first finite value replace both bounds
    // without a special case.
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();

    void add(double v) {
        finite += 1;
        sum += v;
        if (v < min) min = v;
        if (v > max) max = v;
    }

    ColumnSummary summary() const {
        // Empty, all-null and wholly non-finite columns have no finite value: zeros then stand in
        // for 0 / 0 and the untouched infinities. Values 1, 3, NaN and a null give count 3, nulls
        // 1, non_finite 1 and mean 4 / 2 = 2.
        const bool any = finite > 0;
        return {{"count", count},
                {"nulls", nulls},
                {"non_finite", non_finite},
                {"mean", any ? sum / finite : 0.0},
                {"min", any ? min : 0.0},
                {"max", any ? max : 0.0}};
    }
};

ColumnSummary describe_column(const Column& column, const HashKey& key) {
    const std::uint64_t n = column.size();
    const NullMask& mask = column.null_mask();
    const ColumnData& data = column.data();
    switch (column.dtype()) {
        case DType::STRING: {
            const auto& v = std::get<TextData>(data);
            const auto nulls = static_cast<double>(mask.null_count());
            const double count = static_cast<double>(n) - nulls;
            return {{"count", count}, {"nulls", nulls}, {"unique", static_cast<double>(count_distinct(v, mask, key))}};
        }
        case DType::INT64: {
            const auto& v = std::get<ValueBuffer<std::int64_t>>(data);
            NumericStats s;
            const bool any_null = mask.has_nulls();
            for_each_row_polled(n, [&](std::uint64_t r) {
                if (any_null && mask[r]) {
                    s.nulls += 1;
                } else {
                    s.count += 1;
                    s.add(static_cast<double>(v[r]));
                }
            });
            return s.summary();
        }
        case DType::FLOAT64: {
            const auto& v = std::get<ValueBuffer<double>>(data);
            NumericStats s;
            const bool any_null = mask.has_nulls();
            for_each_row_polled(n, [&](std::uint64_t r) {
                if (any_null && mask[r]) {
                    s.nulls += 1;
                } else {
                    // NaN and infinities count as values but stay out of add, where a single NaN
                    // would turn the sum into NaN.
                    s.count += 1;
                    if (std::isfinite(v[r])) {
                        s.add(v[r]);
                    } else {
                        s.non_finite += 1;
                    }
                }
            });
            return s.summary();
        }
        case DType::BOOL: {
            // A word at a time: the true bits of the rows that are not null.
            const auto& v = std::get<BoolData>(data);
            // Bits past row n in the last word must be clear in the values or set in the mask, or
            // they would be counted as true.
            std::uint64_t true_rows = 0;
            for (std::uint64_t w = 0; w < BoolData::words_for(n); ++w)
                true_rows += static_cast<std::uint64_t>(std::popcount(v.words()[w] & ~mask.word(w)));
            const double nulls = static_cast<double>(mask.null_count());
            const double count = static_cast<double>(n) - nulls;
            const double trues = static_cast<double>(true_rows);
            // Found by subtraction, since a clear bit may also belong to a null row: 10 rows with
            // 2 nulls and 5 trues give count 8, falses 3 and ratio 0.625.
            const double falses = count - trues;
            return {{"count", count},
                    {"nulls", nulls},
                    {"true", trues},
                    {"false", falses},
                    {"true_ratio", count > 0 ? trues / count : 0.0}};
        }
        default: return {};
    }
}

}  // namespace

FrameDescription Frame::describe() const {
    FrameDescription out;
    const HashKey key = fresh_hash_key();
    for (const auto& column : columns_) {
        const DType t = column.dtype();
        // Columns of other types are left out, so the result can be shorter than the frame.
        if (t != DType::STRING && t != DType::INT64 && t != DType::FLOAT64 && t != DType::BOOL) continue;
        out.emplace_back(column.name(), describe_column(column, key));
    }
    return out;
}

}  // namespace velmor
