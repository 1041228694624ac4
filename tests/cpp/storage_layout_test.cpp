// What the packed layout can get wrong: mask words cut at lengths and offsets
// that are not multiples of 64, empty texts next to nulls, high bytes, and
// text offsets past 4 GiB.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "velmor/ops/helpers.hpp"
#include "velmor/ops/null_handling.hpp"
#include "velmor/ops/numeric.hpp"
#include "velmor/ops/text_cleaning.hpp"

namespace velmor::testing {
namespace {

using Ints = std::vector<std::optional<std::int64_t>>;
using Texts = std::vector<std::optional<std::string>>;

// A model of the frame in plain vectors; null patterns of different periods so
// that words hold mixed bits and the last word is partial.
struct Model {
    Ints i;
    Texts s;

    explicit Model(std::uint64_t n) {
        for (std::uint64_t r = 0; r < n; ++r) {
            i.push_back(r % 5 == 2 ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(r)));
            if (r % 3 == 1) {
                s.emplace_back();
            } else if (r % 4 == 0) {
                s.emplace_back("");
            } else {
                s.emplace_back(" \x80\xff" + std::to_string(r) + "Ab\xC3\xA9 ");
            }
        }
    }
    Frame frame() const { return Frame(std::vector<Column>{int_column("i", i), text_column("s", s)}); }
};

template <class T>
std::vector<T> pick(const std::vector<T>& v, const std::vector<std::uint64_t>& rows) {
    std::vector<T> out;
    for (auto r : rows) out.push_back(v[r]);
    return out;
}

const std::uint64_t kLengths[] = {0, 1, 63, 64, 65, 127, 130, 200};

TEST(StorageLayout, RowGatheringAtEveryWordBoundary) {
    for (std::uint64_t n : kLengths) {
        SCOPED_TRACE(n);
        const Model m(n);
        const Frame f = m.frame();

        std::vector<std::uint64_t> kept;
        for (std::uint64_t r = 0; r < n; ++r)
            if (m.i[r] && m.s[r]) kept.push_back(r);
        const Frame dropped = drop_nulls(f, std::nullopt);
        EXPECT_EQ(int_cells(dropped.column(std::uint64_t{0})), pick(m.i, kept));
        EXPECT_EQ(text_cells(dropped.column(std::uint64_t{1})), pick(m.s, kept));
        EXPECT_EQ(dropped.column(std::uint64_t{1}).null_mask().null_count(), 0u);

        std::vector<std::uint64_t> reversed;
        for (std::uint64_t r = n; r-- > 0;) reversed.push_back(r);
        const Frame taken = take_rows(f, reversed);
        EXPECT_EQ(int_cells(taken.column(std::uint64_t{0})), pick(m.i, reversed));
        EXPECT_EQ(text_cells(taken.column(std::uint64_t{1})), pick(m.s, reversed));

        for (std::uint64_t start : {0, 1, 63, 64, 65}) {
            if (start > n) continue;
            const Frame part = f.select_rows(start, 70);
            std::vector<std::uint64_t> rows;
            for (std::uint64_t r = start; r < n && r < start + 70; ++r) rows.push_back(r);
            EXPECT_EQ(int_cells(part.column(std::uint64_t{0})), pick(m.i, rows)) << start;
            EXPECT_EQ(text_cells(part.column(std::uint64_t{1})), pick(m.s, rows)) << start;
        }

        const Frame filled = fill_nulls(f, std::string("z"), std::vector<std::string>{"s"});
        Texts want_filled = m.s;
        for (auto& t : want_filled)
            if (!t) t = "z";
        EXPECT_EQ(text_cells(filled.column(std::uint64_t{1})), want_filled);
        EXPECT_EQ(filled.column(std::uint64_t{1}).null_mask().null_count(), 0u);

        const Frame combined = combine_columns(f, {"i", "s"}, "-", "c");
        Texts want_combined;
        for (std::uint64_t r = 0; r < n; ++r) {
            if (!m.i[r] && !m.s[r]) {
                want_combined.emplace_back();
            } else {
                want_combined.emplace_back((m.i[r] ? std::to_string(*m.i[r]) : "") + "-" + m.s[r].value_or(""));
            }
        }
        EXPECT_EQ(text_cells(combined.column(std::uint64_t{2})), want_combined);

        std::uint64_t text_nulls = 0;
        for (const auto& t : m.s) text_nulls += t ? 0 : 1;
        const auto described = f.describe();
        EXPECT_EQ(described[1].second[1].second, static_cast<double>(text_nulls));
    }
}

// Random frames of every storage type, each column with its own null density
// (none, sparse, half, nearly all, and long null and non-null stretches, so
// whole kept words and runs that cross words both occur), against the rows
// picked from the cells the columns were built from.
TEST(StorageLayout, KeepingAndTakingRandomRowsOfEveryType) {
    std::mt19937_64 rng(11);
    const double densities[] = {0.0, 0.03, 0.5, 0.97, -1.0};
    auto null_at = [&](double density, std::uint64_t r) {
        if (density >= 0) return std::uniform_real_distribution<double>(0, 1)(rng) < density;
        return (r / 150) % 2 == 1 && r % 7 != 0;  // stretches of nulls with a few values inside
    };
    for (std::uint64_t n : {1, 63, 64, 65, 191, 700, 1000}) {
        SCOPED_TRACE(n);
        const std::vector<std::pair<std::string, DType>> specs = {
            {"i", DType::INT64}, {"f", DType::FLOAT64}, {"b", DType::BOOL}, {"s", DType::STRING}};
        std::vector<Cells> model(specs.size());
        std::vector<Column> columns;
        for (std::size_t c = 0; c < specs.size(); ++c) {
            const double density = densities[(n + c) % std::size(densities)];
            for (std::uint64_t r = 0; r < n; ++r) {
                const auto v = rng();
                if (null_at(density, r)) {
                    model[c].emplace_back();
                    continue;
                }
                switch (specs[c].second) {
                    case DType::INT64: model[c].emplace_back(static_cast<std::int64_t>(v)); break;
                    case DType::FLOAT64: model[c].emplace_back(static_cast<double>(v % 1000) / 8.0); break;
                    case DType::BOOL: model[c].emplace_back((v & 1) != 0); break;
                    default: model[c].emplace_back(std::string(v % 19, static_cast<char>('a' + v % 26))); break;
                }
            }
            columns.push_back(make_column(specs[c].first, specs[c].second, model[c]));
        }
        const Frame f(std::move(columns));

        auto expect_rows = [&](const Frame& got, const std::vector<std::uint64_t>& rows) {
            ASSERT_EQ(got.num_rows(), rows.size());
            for (std::size_t c = 0; c < specs.size(); ++c) {
                const Cells want = pick(model[c], rows);
                EXPECT_TRUE(cells_of(got.column(c)) == want) << specs[c].first;
                std::uint64_t nulls = 0;
                for (const auto& v : want) nulls += v.index() == 0 ? 1 : 0;
                EXPECT_EQ(got.column(c).null_mask().null_count(), nulls) << specs[c].first;
            }
        };
        const std::vector<std::optional<std::vector<std::string>>> subsets = {
            std::nullopt, std::vector<std::string>{"i"}, std::vector<std::string>{"s", "b"}};
        for (const auto& subset : subsets) {
            std::vector<std::uint64_t> kept;
            for (std::uint64_t r = 0; r < n; ++r) {
                bool keep = true;
                for (std::size_t c = 0; c < specs.size(); ++c) {
                    const bool considered =
                        !subset || std::find(subset->begin(), subset->end(), specs[c].first) != subset->end();
                    if (considered && model[c][r].index() == 0) keep = false;
                }
                if (keep) kept.push_back(r);
            }
            expect_rows(drop_nulls(f, subset), kept);
        }

        std::vector<std::uint64_t> rows;
        for (std::uint64_t k = 0; k < n + n / 2; ++k) rows.push_back(rng() % n);  // repeats, any order
        expect_rows(take_rows(f, rows), rows);
    }
}

TEST(StorageLayout, EmptyTextIsNotNullAndHighBytesPassThrough) {
    const Frame f(std::vector<Column>{text_column("s", {"", std::nullopt, "\x80", " \xC1" "Ab\xFF ", ""})});
    const Texts survivors = {"", "\x80", " \xC1" "Ab\xFF ", ""};
    EXPECT_EQ(text_cells(drop_nulls(f, std::nullopt).column(std::uint64_t{0})), survivors);
    EXPECT_EQ(text_cells(strip_whitespace(f, std::nullopt).column(std::uint64_t{0})),
              (Texts{"", std::nullopt, "\x80", "\xC1" "Ab\xFF", ""}));
    EXPECT_EQ(text_cells(normalize_case(f, std::nullopt, "lower").column(std::uint64_t{0})),
              (Texts{"", std::nullopt, "\x80", " \xC1" "ab\xFF ", ""}));
    EXPECT_EQ(text_cells(normalize_case(f, std::nullopt, "upper").column(std::uint64_t{0})),
              (Texts{"", std::nullopt, "\x80", " \xC1" "AB\xFF ", ""}));
    const auto described = f.describe()[0].second;
    EXPECT_EQ(described[0].second, 4.0);  // count
    EXPECT_EQ(described[2].second, 3.0);  // unique: "", "\x80", " \xC1" "Ab\xFF "
}

TEST(StorageLayout, OffsetsPastFourGiB) {
    // The first text spans 4 GiB + 16 bytes of untouched (never resident) pages.
    constexpr std::uint64_t big = (std::uint64_t{1} << 32) + 16;
    TextData texts;
    char* p = texts.begin_text(big);
    p[0] = 'a';
    p[big - 1] = 'z';
    texts.end_text(big);
    texts.push_back("tail");
    texts.emplace_back();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].size(), big);
    EXPECT_EQ(texts[0].back(), 'z');
    EXPECT_EQ(texts[1], "tail");
    EXPECT_EQ(texts[2], "");
    EXPECT_EQ(texts.byte_size(), big + 4);

    TextData rest;
    rest.push_back("x");
    rest.append_range(texts, 1, 3);
    EXPECT_EQ(rest, (TextData{"x", "tail", ""}));
}

}  // namespace
}  // namespace velmor::testing
