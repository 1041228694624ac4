// What the packed layout can get wrong: mask words cut at lengths and offsets
// that are not multiples of 64, empty texts next to nulls, high bytes, text
// offsets past 4 GiB, and filtered texts that refer to their source's bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "velmor/csv/csv_writer.hpp"
#include "velmor/ops/cast.hpp"
#include "velmor/ops/duplicates.hpp"
#include "velmor/ops/null_handling.hpp"
#include "velmor/ops/numeric.hpp"
#include "velmor/ops/row_selection.hpp"
#include "velmor/ops/text_cleaning.hpp"
#include "velmor/pod_buffer.hpp"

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

// Long texts, a few nulls: a row filter keeps them as spans into the source's
// bytes. Every consumer must see the same cells as in a frame built directly
// from them, after the source is gone, through a second filter, and after a
// change to the column.
TEST(StorageLayout, FilteredTextsReferringToTheSourceBytes) {
    const std::uint64_t n = 300;
    Texts s;
    Ints i;
    for (std::uint64_t r = 0; r < n; ++r) {
        if (r % 9 == 4) {
            s.emplace_back();
        } else if (r % 13 == 0) {
            s.emplace_back("");
        } else {
            // Digits of varying length, padded or not, so that the cast meets
            // texts that are numbers right up to the end of the byte block.
            const std::string digits = std::to_string(1000000000000000000ULL + r * 7919);
            s.emplace_back(r % 2 == 0 ? digits : "  Mixed Case \xC3\xA9 " + digits.substr(r % 11) + " ");
        }
        i.push_back(r % 10 == 7 ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(r % 40)));
    }
    auto model_frame = [](const Texts& texts, const Ints& ints) {
        return Frame(std::vector<Column>{text_column("s", texts), int_column("i", ints)});
    };
    std::vector<std::uint64_t> kept;
    for (std::uint64_t r = 0; r < n; ++r)
        if (s[r]) kept.push_back(r);

    std::optional<Frame> filtered;
    {
        const Frame source = model_frame(s, i);
        filtered = drop_nulls(source, std::vector<std::string>{"s"});
    }  // the source frame is gone: the filtered texts keep its bytes alive
    const Frame& f = *filtered;
    const Frame model = model_frame(pick(s, kept), pick(i, kept));
    const auto& texts = std::get<TextData>(f.column(std::uint64_t{0}).data());
    ASSERT_FALSE(texts.contiguous());
    expect_same_frame(f, model);

    auto describe_equal = [](const FrameDescription& a, const FrameDescription& b) {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t c = 0; c < a.size(); ++c) {
            ASSERT_EQ(a[c].second.size(), b[c].second.size());
            for (std::size_t k = 0; k < a[c].second.size(); ++k) {
                const double x = a[c].second[k].second;
                const double y = b[c].second[k].second;
                EXPECT_TRUE(x == y || (std::isnan(x) && std::isnan(y))) << a[c].first << " " << a[c].second[k].first;
            }
        }
    };
    auto written = [](const Frame& frame) {
        const auto path = std::filesystem::temp_directory_path() / "velmor_filtered_texts.csv";
        CsvWriter(CsvWriteConfig{}).write(frame, path.string());
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(path);
        return bytes;
    };
    auto same_through_every_consumer = [&](const Frame& got, const Frame& want) {
        expect_same_frame(got, want);
        expect_same_frame(strip_whitespace(got, std::nullopt), strip_whitespace(want, std::nullopt));
        for (const char* mode : {"lower", "upper", "title"})
            expect_same_frame(normalize_case(got, std::nullopt, mode), normalize_case(want, std::nullopt, mode));
        for (const char* target : {"int64", "float64", "string"}) {
            const CastMapping mapping{{"s", target}};
            auto [g, g_failures] = cast_types(got, mapping, CastErrors::REPORT);
            auto [w, w_failures] = cast_types(want, mapping, CastErrors::REPORT);
            expect_same_frame(g, w);
            EXPECT_EQ(g_failures.size(), w_failures.size()) << target;
        }
        expect_same_frame(fill_nulls(got, std::string("7"), std::nullopt), fill_nulls(want, std::string("7"), std::nullopt));
        expect_same_frame(combine_columns(got, {"s", "i"}, "|", "c"), combine_columns(want, {"s", "i"}, "|", "c"));
        expect_same_frame(drop_duplicates(got, std::vector<std::string>{"s"}, "first"),
                          drop_duplicates(want, std::vector<std::string>{"s"}, "first"));
        expect_same_frame(got.select_rows(5, 100), want.select_rows(5, 100));
        describe_equal(got.describe(), want.describe());
        EXPECT_EQ(written(got), written(want));
    };
    same_through_every_consumer(f, model);

    // A filter of the filtered rows refers to the first source's bytes too; a
    // small selection, or a gather, copies.
    std::vector<std::uint64_t> second;
    for (std::uint64_t k = 0; k < kept.size(); ++k)
        if (i[kept[k]]) second.push_back(kept[k]);
    const Frame again = drop_nulls(f, std::nullopt);
    EXPECT_FALSE(std::get<TextData>(again.column(std::uint64_t{0}).data()).contiguous());
    same_through_every_consumer(again, model_frame(pick(s, second), pick(i, second)));
    std::vector<std::uint64_t> reversed;
    for (std::uint64_t k = kept.size(); k-- > 0;) reversed.push_back(k);
    const Frame taken = take_rows(f, reversed);
    expect_same_frame(taken, model_frame(pick(pick(s, kept), reversed), pick(pick(i, kept), reversed)));
    std::vector<std::uint64_t> shuffled;
    for (std::uint64_t r = 0; r < n; ++r) shuffled.push_back((r * 7) % n);  // every row, out of order
    const Frame gathered = take_rows(model_frame(s, i), shuffled);
    EXPECT_FALSE(std::get<TextData>(gathered.column(std::uint64_t{0}).data()).contiguous());
    expect_same_frame(gathered, model_frame(pick(s, shuffled), pick(i, shuffled)));
    std::vector<std::uint64_t> most;
    for (std::uint64_t r = 2; r < n - 8; ++r) most.push_back(r);
    const Frame sliced = model_frame(s, i).select_rows(2, n - 10);
    EXPECT_FALSE(std::get<TextData>(sliced.column(std::uint64_t{0}).data()).contiguous());
    expect_same_frame(sliced, model_frame(pick(s, most), pick(i, most)));
    const Frame few = take_rows(f, {3, 1, 3});
    EXPECT_TRUE(std::get<TextData>(few.column(std::uint64_t{0}).data()).contiguous());
    expect_same_frame(few, model_frame(pick(pick(s, kept), {3, 1, 3}), pick(pick(i, kept), {3, 1, 3})));

    // The shared block is counted whole: it is what the column keeps alive.
    EXPECT_GE(texts.reserved_bytes(), texts.byte_size() + 16 * texts.size());

    // Changing a column turns it contiguous, whether it shares its values with
    // another column or holds the only reference to them; the other is unchanged.
    Column shared = f.column(std::uint64_t{0});
    Column alone = drop_nulls(f, std::nullopt).column(std::uint64_t{0});
    for (Column* c : {&shared, &alone}) {
        c->append_string(std::string_view("tail"));
        c->push_null();
    }
    Texts want_shared = pick(s, kept);
    Texts want_alone = pick(s, second);
    for (Texts* t : {&want_shared, &want_alone}) {
        t->emplace_back("tail");
        t->emplace_back();
    }
    EXPECT_EQ(text_cells(shared), want_shared);
    EXPECT_EQ(text_cells(alone), want_alone);
    EXPECT_EQ(text_cells(f.column(std::uint64_t{0})), pick(s, kept));
    TextData copy = texts;
    EXPECT_TRUE(copy.contiguous());
    EXPECT_EQ(copy, texts);
}

}  // namespace
}  // namespace velmor::testing

TEST(BitWords, WordCountsDoNotWrapAtTheLargestRowCounts) {
    EXPECT_EQ(velmor::bit_words::words_for(0), 0u);
    EXPECT_EQ(velmor::bit_words::words_for(1), 1u);
    EXPECT_EQ(velmor::bit_words::words_for(64), 1u);
    EXPECT_EQ(velmor::bit_words::words_for(65), 2u);
    // 2^64 - 63 up used to wrap to 0 words.
    const std::uint64_t max = ~std::uint64_t{0};
    const std::uint64_t all = std::uint64_t{1} << 58;  // words of 2^64 rows
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {max, all}, {max - 1, all}, {max - 62, all}, {max - 63, all - 1}, {max - 64, all - 1}};
    for (const auto& [rows, words] : cases) {
        EXPECT_EQ(velmor::bit_words::words_for(rows), words) << rows;
        EXPECT_EQ(velmor::NullMask::words_for(rows), words) << rows;
        EXPECT_EQ(velmor::BoolData::words_for(rows), words) << rows;
    }
}

TEST(PodBuffer, GrowthPastTheLargestSizeFailsToAllocate) {
    // One value held: a count of 2^64 - 1 more used to wrap the needed size to
    // 0, and the rows were then written past a block of a few values.
    const std::size_t max = ~std::size_t{0};
    velmor::PodBuffer<std::uint64_t> b;
    b.push_back(7);
    for (const std::size_t n : {max, max - 1, max / 8}) {
        EXPECT_THROW(b.extend(n), std::bad_alloc) << n;
        EXPECT_THROW(b.append(b.data(), n), std::bad_alloc) << n;
    }
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0], 7u);

    velmor::TextData texts;
    EXPECT_THROW(texts.append_empty(max), std::bad_alloc);
    EXPECT_EQ(texts.size(), 0u);
}
