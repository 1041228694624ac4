#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <vector>

#include "test_support.hpp"
#include "velmor/ops/duplicates.hpp"
#include "velmor/ops/row_selection.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

Cells ints(std::initializer_list<std::int64_t> v) { return Cells(v.begin(), v.end()); }
Cells texts(std::initializer_list<const char*> v) {
    Cells out;
    for (const char* s : v) out.emplace_back(std::string(s));
    return out;
}

Frame sample() {
    return Frame({make_column("n", DType::INT64, ints({1, 1, 2, 1})),
                  make_column("s", DType::STRING, texts({"x", "x", "y", "x"})),
                  make_column("id", DType::INT64, ints({10, 11, 12, 13}))});
}

Cells ids(const Frame& f) {
    Cells out;
    for (std::uint64_t r = 0; r < f.num_rows(); ++r) out.push_back(f.column("id").at(r));
    return out;
}

// Cell equality by the row rule, read through at(), for the reference model.
bool reference_equal(const Frame& f, const std::vector<std::uint64_t>& pos, std::uint64_t a, std::uint64_t b) {
    for (auto p : pos) {
        const CellValue x = f.column(p).at(a), y = f.column(p).at(b);
        if (x.index() != y.index()) return false;
        if (x.index() == 3) {
            const double u = std::get<double>(x), v = std::get<double>(y);
            if (!(u == v || (std::isnan(u) && std::isnan(v)))) return false;
        } else if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace

#if defined(__GLIBCXX__) && SIZE_MAX == UINT64_MAX
// This standard library hashes strings and doubles with the same MurmurHash64A
// and seed, which makes it an independent reference for the cell hashes.
TEST(RowHashing, CellHashesMatchAnIndependentMurmurHash64A) {
    std::string s;
    for (int len = 0; len <= 40; ++len) {
        EXPECT_EQ(murmur_hash64a(s.data(), s.size(), kCellHashSeed), std::hash<std::string_view>{}(s)) << len;
        s.push_back(static_cast<char>(0x30 + len * 7));  // also bytes >= 0x80
    }
    for (double v : {1.0, -1.0, 0.1, 1e300, -5e-324, HUGE_VAL}) EXPECT_EQ(float_cell_hash(v), std::hash<double>{}(v));
}
#endif

TEST(RowHashing, RowHashCombinesCellHashesInListOrder) {
    const Frame f({make_column("s", DType::STRING, {std::string("ab"), kNull}),
                   make_column("i", DType::INT64, {std::int64_t{-1}, kNull}),
                   make_column("f", DType::FLOAT64, {-0.0, std::nan("")}),
                   make_column("b", DType::BOOL, {true, kNull}),
                   make_column("n", DType::NULL_TYPE, {kNull, kNull})});
    const std::vector<std::uint64_t> pos = {0, 1, 2, 3, 4, 1};
    const RowContext ctx(f, pos);
    const RowHash hash(ctx);

    std::uint64_t seed = 0;
    for (std::uint64_t h : std::initializer_list<std::uint64_t>{murmur_hash64a("ab", 2, 0xc70f6907), ~std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{1},
                            std::uint64_t{0}, ~std::uint64_t{0}}) {
        seed ^= h + 0x9e3779b9ULL + (seed << 6) + (seed >> 2);
    }
    EXPECT_EQ(hash(0), seed);
    EXPECT_EQ(combine_row_hash(0, 5), 5 + 0x9e3779b9ULL);
    const std::uint64_t big = 0xf000000000000000ULL;  // the right shift is logical
    EXPECT_EQ(combine_row_hash(big, 0), big ^ (0x9e3779b9ULL + (big << 6) + (big >> 2)));

    seed = 0;
    for (std::uint64_t h : std::initializer_list<std::uint64_t>{0, 0, kNanCellHash, 0, 0, 0}) seed = combine_row_hash(seed, h);
    EXPECT_EQ(hash(1), seed);
    const std::vector<std::uint64_t> none;
    const RowContext empty_ctx(f, none);
    EXPECT_EQ(RowHash(empty_ctx)(0), 0u);
    EXPECT_TRUE(RowEqual(empty_ctx)(0, 1));
}

TEST(RowHashing, EqualRowsHashAlike) {
    const Frame f({make_column("f", DType::FLOAT64, {0.0, -0.0, std::nan(""), -std::nan(""), kNull, 0.0}),
                   make_column("s", DType::STRING, texts({"", "", "a", "a", "", "b"}))});
    const std::vector<std::uint64_t> pos = {0, 1};
    const RowContext ctx(f, pos);
    const RowHash hash(ctx);
    const RowEqual equal(ctx);
    EXPECT_TRUE(equal(0, 1));
    EXPECT_EQ(hash(0), hash(1));
    EXPECT_TRUE(equal(2, 3));
    EXPECT_EQ(hash(2), hash(3));
    EXPECT_FALSE(equal(0, 4));  // null against 0.0
    EXPECT_FALSE(equal(0, 5));
}

TEST(DropDuplicates, KeepPolicies) {
    const std::vector<std::string> both = {"n", "s"};
    EXPECT_EQ(ids(drop_duplicates(sample(), both, "first")), ints({10, 12}));
    EXPECT_EQ(ids(drop_duplicates(sample(), both, "last")), ints({12, 13}));
    EXPECT_EQ(ids(drop_duplicates(sample(), both, "none")), ints({12}));
    // Every column compared: the ids make all rows distinct.
    EXPECT_EQ(ids(drop_duplicates(sample(), std::nullopt, "none")), ints({10, 11, 12, 13}));
}

TEST(DropDuplicates, SubsetComparesOnlyItsColumns) {
    const Frame f({make_column("k", DType::INT64, ints({1, 1, 2})), make_column("v", DType::STRING, texts({"x", "z", "x"}))});
    const Frame last = drop_duplicates(f, std::vector<std::string>{"k"}, "last");
    expect_cells(last.column(0), DType::INT64, ints({1, 2}));
    expect_cells(last.column(1), DType::STRING, texts({"z", "x"}));
    expect_same_frame(drop_duplicates(f, std::vector<std::string>{"k", "k"}, "last"), last);
}

TEST(DropDuplicates, NullsNaNAndZeros) {
    const Frame f({make_column("s", DType::STRING, {kNull, kNull, std::string(""), kNull}),
                   make_column("i", DType::INT64, {kNull, kNull, kNull, std::int64_t{0}}),
                   make_column("f", DType::FLOAT64, {std::nan(""), std::nan(""), std::nan(""), std::nan("")}),
                   make_column("z", DType::FLOAT64, {0.0, -0.0, 0.0, 0.0}),
                   make_column("b", DType::BOOL, {kNull, kNull, kNull, false}),
                   make_column("id", DType::NULL_TYPE, {kNull, kNull, kNull, kNull})});
    // Rows 0 and 1 are equal; "" is not null, 0 is not null, false is not null.
    const Frame kept = drop_duplicates(f, std::nullopt, "none");
    expect_cells(kept.column(0), DType::STRING, {std::string(""), kNull});
    expect_cells(kept.column(1), DType::INT64, {kNull, std::int64_t{0}});
    expect_cells(kept.column(3), DType::FLOAT64, {0.0, 0.0});
    EXPECT_EQ(kept.column(5).size(), 2u);
}

TEST(DropDuplicates, DegenerateFrames) {
    const Frame no_columns = drop_duplicates(Frame(3), std::nullopt, "first");
    EXPECT_EQ(no_columns.num_cols(), 0u);
    EXPECT_EQ(no_columns.num_rows(), 3u);
    const Frame no_rows({make_column("a", DType::INT64, {}), make_column("b", DType::NULL_TYPE, {})});
    for (const char* keep : {"first", "last", "none"}) {
        const Frame out = drop_duplicates(no_rows, std::nullopt, keep);
        EXPECT_EQ(out.num_rows(), 0u);
        EXPECT_EQ(out.column_names(), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(out.column(1).dtype(), DType::NULL_TYPE);
    }
}

TEST(DropDuplicates, ErrorsInOrder) {
    const std::string bad_keep = "keep must be 'first', 'last', or 'none'";
    for (const char* keep : {"First", "LAST", "", "none "})
        expect_error<std::invalid_argument>([&] { drop_duplicates(sample(), std::nullopt, keep); }, bad_keep);
    expect_error<std::invalid_argument>([&] { drop_duplicates(sample(), std::vector<std::string>{}, "bad"); },
                                        "drop_duplicates subset cannot be empty");
    expect_error<std::out_of_range>([&] { drop_duplicates(sample(), std::vector<std::string>{"n", "q"}, "bad"); },
                                    "Column not found: q");
    expect_error<std::invalid_argument>([&] { drop_duplicates(Frame(), std::nullopt, "bad"); }, bad_keep);
}

// Random frames with small value domains against a quadratic model of the three
// policies; many equal hashes and long probe chains are exercised on the way.
TEST(DropDuplicates, MatchesQuadraticModel) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 30; ++trial) {
        const std::size_t n = 1 + rng() % 300;
        Cells s, i, f, b;
        for (std::size_t r = 0; r < n; ++r) {
            const bool null = rng() % 6 == 0;
            s.push_back(null ? kNull : CellValue(std::string(rng() % 2, 'a') + "\x80" + std::to_string(rng() % 3)));
            i.push_back(rng() % 5 == 0 ? kNull : CellValue(std::int64_t(rng() % 3) - 1));
            const double fv[] = {0.0, -0.0, std::nan(""), 1.5};
            f.push_back(rng() % 7 == 0 ? kNull : CellValue(fv[rng() % 4]));
            b.push_back(rng() % 4 == 0 ? kNull : CellValue(rng() % 2 == 0));
        }
        const Frame frame({make_column("s", DType::STRING, s), make_column("i", DType::INT64, i),
                           make_column("f", DType::FLOAT64, f), make_column("b", DType::BOOL, b)});
        const std::vector<std::string> subset = trial % 2 ? std::vector<std::string>{"f", "i"}
                                                          : std::vector<std::string>{"s", "i", "f", "b"};
        const std::vector<std::uint64_t> pos = resolve_subset(frame, subset);
        for (const char* keep : {"first", "last", "none"}) {
            std::vector<std::uint64_t> expected;
            for (std::uint64_t r = 0; r < n; ++r) {
                bool earlier = false, later = false;
                for (std::uint64_t o = 0; o < n; ++o) {
                    if (o == r || !reference_equal(frame, pos, r, o)) continue;
                    (o < r ? earlier : later) = true;
                }
                const std::string k = keep;
                if ((k == "first" && !earlier) || (k == "last" && !later) || (k == "none" && !earlier && !later))
                    expected.push_back(r);
            }
            expect_same_frame(drop_duplicates(frame, subset, keep), take_rows(frame, expected));
        }
    }
}

namespace {

// A group key spelled out per cell, for a map-based model of the policies:
// nulls, both zeros and every NaN each spell alike.
std::string spelled(const CellValue& v) {
    switch (v.index()) {
        case 1: return "s" + std::to_string(std::get<std::string>(v).size()) + ":" + std::get<std::string>(v);
        case 2: return "i" + std::to_string(std::get<std::int64_t>(v));
        case 3: {
            const double d = std::get<double>(v);
            if (std::isnan(d)) return "nan";
            char buf[64];
            std::snprintf(buf, sizeof buf, "f%a", d == 0.0 ? 0.0 : d);
            return buf;
        }
        case 4: return std::get<bool>(v) ? "T" : "F";
        default: return "null";
    }
}

std::vector<std::uint64_t> model_survivors(const Frame& f, const std::vector<std::string>& subset, const std::string& keep) {
    std::map<std::string, std::vector<std::uint64_t>> groups;
    for (std::uint64_t r = 0; r < f.num_rows(); ++r) {
        std::string k;
        for (const auto& name : subset) k += spelled(f.column(name).at(r)) + "|";
        groups[k].push_back(r);
    }
    std::vector<std::uint64_t> out;
    for (const auto& [k, rows] : groups) {
        if (keep == "first") out.push_back(rows.front());
        if (keep == "last") out.push_back(rows.back());
        if (keep == "none" && rows.size() == 1) out.push_back(rows.front());
    }
    std::sort(out.begin(), out.end());
    return out;
}

void expect_model_survivors(const Frame& f, const std::vector<std::string>& subset) {
    for (const char* keep : {"first", "last", "none"})
        expect_same_frame(drop_duplicates(f, subset, keep), take_rows(f, model_survivors(f, subset, keep)));
}

}  // namespace

// One int, float or text key takes its own path (ints by value when their
// range is narrow, hashed when wide); each is checked against the model on
// frames from tiny domains (long groups) to wide ones (a table that grows many
// times), with nulls, NaN, both zeros and empty texts.
TEST(DropDuplicates, SingleKeysMatchTheModel) {
    std::mt19937_64 rng(5);
    for (std::uint64_t domain : {3, 40, 5000}) {
        const std::size_t n = 4000;
        Cells i, f, s, id, wide, top;
        for (std::size_t r = 0; r < n; ++r) {
            const auto pick = [&] { return static_cast<std::int64_t>(rng() % domain); };
            i.push_back(rng() % 9 == 0 ? kNull : CellValue(pick() - static_cast<std::int64_t>(domain / 2)));
            const double specials[] = {0.0, -0.0, std::nan(""), -std::nan(""), HUGE_VAL};
            f.push_back(rng() % 9 == 0 ? kNull
                        : rng() % 4 == 0 ? CellValue(specials[rng() % 5])
                                         : CellValue(static_cast<double>(pick()) / 8));
            const std::int64_t t = pick();
            s.push_back(rng() % 9 == 0 ? kNull : CellValue(t == 0 ? std::string() : std::string(t % 23, 'x') + std::to_string(t)));
            id.push_back(CellValue(static_cast<std::int64_t>(r)));
            // Ints spread too far to index by value, and ints packed against
            // the top of the range (no nulls: a null's stored 0 would widen it).
            wide.push_back(rng() % 9 == 0 ? kNull : CellValue(pick() * 1'000'000'007'000 - 3));
            top.push_back(CellValue(std::numeric_limits<std::int64_t>::max() - pick()));
        }
        const Frame frame({make_column("i", DType::INT64, i), make_column("f", DType::FLOAT64, f),
                           make_column("s", DType::STRING, s), make_column("id", DType::INT64, id),
                           make_column("wide", DType::INT64, wide), make_column("top", DType::INT64, top)});
        for (const auto& subset : std::vector<std::vector<std::string>>{
                 {"i"}, {"f"}, {"s"}, {"s", "s"}, {"s", "i", "f"}, {"id"}, {"wide"}, {"top"}, {"top", "top"}})
            expect_model_survivors(frame, subset);
    }
}

// One number key with hundreds of thousands of distinct values, spread too
// wide to be indexed by value, is grouped by hash in a table that keeps 32
// bits of each: tens of pairs of keys share them, and must stay apart under
// every policy. The model groups by the values themselves, after a sort.
TEST(DropDuplicates, ManyDistinctNumberKeysStayApart) {
    constexpr std::uint64_t kRows = 500'000;
    std::mt19937_64 rng(23);
    ValueBuffer<std::int64_t> ints(kRows), id(kRows);
    ValueBuffer<double> floats(kRows);
    NullMask int_mask(kRows, false), no_nulls(kRows, false);
    for (std::uint64_t r = 0; r < kRows; ++r) {
        // Every 97th row repeats the key of an earlier row.
        const std::uint64_t k = r % 97 == 96 ? rng() % r : r;
        const bool null = rng() % 100 == 0;
        int_mask.set(r, null);
        ints[r] = null ? 0 : static_cast<std::int64_t>(k * 0x9E3779B97F4A7C15ULL);
        floats[r] = static_cast<double>(k) * 1.25e9 + 0.5;
        id[r] = static_cast<std::int64_t>(r);
    }
    const Frame frame({Column("i", DType::INT64, ColumnData(ints), int_mask),
                       Column("f", DType::FLOAT64, ColumnData(floats), no_nulls),
                       Column("id", DType::INT64, ColumnData(id), no_nulls)});
    // (key, row) pairs sorted: a group is a run of equal keys; nulls are one more group.
    auto survivors = [&](auto key_of, const NullMask& mask, const std::string& keep) {
        std::vector<std::pair<decltype(key_of(0)), std::uint64_t>> pairs;
        std::vector<std::uint64_t> null_rows, out;
        for (std::uint64_t r = 0; r < kRows; ++r) {
            if (mask[r]) {
                null_rows.push_back(r);
            } else {
                pairs.emplace_back(key_of(r), r);
            }
        }
        std::sort(pairs.begin(), pairs.end());
        auto take = [&](std::uint64_t first, std::uint64_t last, std::uint64_t size) {
            if (keep == "first") out.push_back(first);
            if (keep == "last") out.push_back(last);
            if (keep == "none" && size == 1) out.push_back(first);
        };
        for (std::size_t i = 0; i < pairs.size();) {
            std::size_t j = i + 1;
            while (j < pairs.size() && pairs[j].first == pairs[i].first) ++j;
            take(pairs[i].second, pairs[j - 1].second, j - i);
            i = j;
        }
        if (!null_rows.empty()) take(null_rows.front(), null_rows.back(), null_rows.size());
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const char* keep : {"none", "first", "last"}) {
        const std::vector<std::pair<std::string, std::vector<std::uint64_t>>> cases = {
            {"i", survivors([&](std::uint64_t r) { return ints[r]; }, int_mask, keep)},
            {"f", survivors([&](std::uint64_t r) { return floats[r]; }, no_nulls, keep)}};
        for (const auto& [name, expected] : cases) {
            ASSERT_GT(expected.size(), kRows / 2) << name << " " << keep;
            const Frame out = drop_duplicates(frame, std::vector<std::string>{name}, keep);
            const auto& ids = std::get<ValueBuffer<std::int64_t>>(out.column("id").data());
            const std::vector<std::uint64_t> got(ids.begin(), ids.end());
            EXPECT_EQ(got.size(), expected.size()) << name << " " << keep;
            EXPECT_TRUE(got == expected) << name << " " << keep;
        }
    }
}

// Rows built so that they all share one RowHash (an int cell hashes to itself
// and the combining step can be solved for the second cell): the groups are
// still exact.
TEST(DropDuplicates, RowsCraftedToShareOneRowHash) {
    const std::uint64_t target = 0x0123456789abcdefULL;
    Cells a, b;
    for (std::uint64_t r = 0; r < 3000; ++r) {
        const std::uint64_t x = (r % 1000) << 20;  // each pair of values three times
        const std::uint64_t seed = combine_row_hash(0, x);
        const std::uint64_t y = (seed ^ target) - 0x9e3779b9ULL - (seed << 6) - (seed >> 2);
        a.push_back(CellValue(static_cast<std::int64_t>(x)));
        b.push_back(CellValue(static_cast<std::int64_t>(y)));
    }
    a[7] = kNull;  // one row on its own
    const Frame f({make_column("a", DType::INT64, a), make_column("b", DType::INT64, b)});
    const std::vector<std::uint64_t> pos = {0, 1};
    const RowContext ctx(f, pos);
    EXPECT_EQ(RowHash(ctx)(5), target);
    EXPECT_EQ(RowHash(ctx)(2999), target);
    expect_model_survivors(f, {"a", "b"});
    expect_model_survivors(f, {"a"});
}

// Enough groups that rows are split by hash into parts grouped one by one:
// survivors match a model keyed by the cells themselves, for every policy,
// with nulls in the keys and groups whose rows lie far apart.
TEST(DropDuplicates, ManyGroupsMatchTheModel) {
    constexpr std::uint64_t kRows = 400'000;
    std::mt19937_64 rng(17);
    ValueBuffer<std::int64_t> a(kRows), b(kRows), id(kRows);
    std::vector<bool> a_null(kRows), b_null(kRows);
    NullMask a_mask(kRows, false), b_mask(kRows, false), no_nulls(kRows, false);
    for (std::uint64_t r = 0; r < kRows; ++r) {
        a[r] = static_cast<std::int64_t>(rng() % 600);
        b[r] = static_cast<std::int64_t>(rng() % 700) * 1'000'003;
        a_null[r] = rng() % 50 == 0;
        b_null[r] = rng() % 60 == 0;
        a_mask.set(r, a_null[r]);
        b_mask.set(r, b_null[r]);
        id[r] = static_cast<std::int64_t>(r);
    }
    const Frame frame({Column("a", DType::INT64, ColumnData(a), a_mask), Column("b", DType::INT64, ColumnData(b), b_mask),
                       Column("id", DType::INT64, ColumnData(id), no_nulls)});
    // The key as the row rule sees it: a null cell stands for itself, whatever
    // value lies under it.
    std::map<std::tuple<std::int64_t, std::int64_t>, std::vector<std::uint64_t>> groups;
    for (std::uint64_t r = 0; r < kRows; ++r)
        groups[{a_null[r] ? -1 : a[r], b_null[r] ? -1 : b[r]}].push_back(r);
    ASSERT_GT(groups.size(), 200'000u);
    for (const char* keep : {"first", "last", "none"}) {
        std::vector<std::uint64_t> expected;
        for (const auto& [key, rows] : groups) {
            if (std::string(keep) == "first") expected.push_back(rows.front());
            if (std::string(keep) == "last") expected.push_back(rows.back());
            if (std::string(keep) == "none" && rows.size() == 1) expected.push_back(rows.front());
        }
        std::sort(expected.begin(), expected.end());
        const Frame out = drop_duplicates(frame, std::vector<std::string>{"a", "b"}, keep);
        const auto& ids = std::get<ValueBuffer<std::int64_t>>(out.column("id").data());
        std::vector<std::uint64_t> got(ids.begin(), ids.end());
        EXPECT_EQ(got, expected) << keep;
    }
}
