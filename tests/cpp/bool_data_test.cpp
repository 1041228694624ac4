// Bool values packed in words: what the packing can get wrong is the bits
// around word boundaries, the clear tail that equality relies on, and the
// capacity that memory figures report.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "test_support.hpp"
#include "velmor/bool_data.hpp"
#include "velmor/ops/null_handling.hpp"

namespace velmor::testing {
namespace {

std::vector<bool> bits_of(const BoolData& b) {
    std::vector<bool> out;
    for (std::uint64_t r = 0; r < b.size(); ++r) out.push_back(b[r]);
    return out;
}

// memory_usage() counts capacity in bits / 8, as it did when the values were
// a standard packed bool list: the same calls must reserve the same room.
TEST(BoolData, CapacityGrowsAsTheStandardPackedList) {
    BoolData mine;
    std::vector<bool> model;
    for (int i = 0; i < 1000; ++i) {
        mine.push_back(i % 3 == 0);
        model.push_back(i % 3 == 0);
        ASSERT_EQ(mine.capacity(), model.capacity()) << i;
    }
    for (std::uint64_t n : {0u, 1u, 64u, 65u, 100u, 2049u, 5000u}) {
        BoolData a;
        std::vector<bool> b;
        a.reserve(n);
        b.reserve(n);
        EXPECT_EQ(a.capacity(), b.capacity()) << n;
        for (std::uint64_t grow : {1u, 63u, 64u, 700u, 10000u}) {
            a.resize(a.size() + grow);
            b.resize(b.size() + grow);
            EXPECT_EQ(a.capacity(), b.capacity()) << n << " + " << grow;
        }
    }
    EXPECT_EQ(BoolData(130, true).capacity(), std::vector<bool>(130, true).capacity());
}

// Slices, gathers and fills of random bits at lengths and offsets around word
// boundaries, against the standard packed list; each result also compares
// equal to the same bits pushed one by one (no stray bits past the end).
TEST(BoolData, SlicesAndFillsAroundWordBoundaries) {
    std::mt19937_64 rng(5);
    for (std::uint64_t n : {1u, 63u, 64u, 65u, 130u, 200u}) {
        SCOPED_TRACE(n);
        BoolData values(n, true);
        std::vector<bool> model(n, true);
        Cells cells;
        for (std::uint64_t r = 0; r < n; ++r) {
            const auto v = rng();
            const bool bit = (v & 1) != 0;
            values.set(r, bit);
            model[r] = bit;
            if ((v & 6) == 0) {
                cells.emplace_back();
            } else {
                cells.emplace_back(bit);
            }
        }
        EXPECT_EQ(bits_of(values), model);
        EXPECT_EQ(values.count(), static_cast<std::uint64_t>(std::count(model.begin(), model.end(), true)));

        for (std::uint64_t start : {0u, 1u, 63u, 64u, 65u}) {
            if (start > n) continue;
            const std::uint64_t count = std::min<std::uint64_t>(70, n - start);
            const BoolData part = values.slice(start, count);
            const std::vector<bool> want(model.begin() + static_cast<std::ptrdiff_t>(start),
                                         model.begin() + static_cast<std::ptrdiff_t>(start + count));
            EXPECT_EQ(bits_of(part), want) << start;
            BoolData pushed;
            for (bool b : want) pushed.push_back(b);
            EXPECT_TRUE(part == pushed) << start;
        }

        BoolData shrunk = values;
        shrunk.resize(n / 2);
        shrunk.resize(n);  // rows that come back are false
        std::vector<bool> want_shrunk = model;
        std::fill(want_shrunk.begin() + static_cast<std::ptrdiff_t>(n / 2), want_shrunk.end(), false);
        EXPECT_EQ(bits_of(shrunk), want_shrunk);

        const Frame f(std::vector<Column>{make_column("b", DType::BOOL, cells)});
        for (bool fill : {false, true}) {
            Cells want;
            for (const auto& c : cells) {
                if (c.index() == 0) {
                    want.emplace_back(fill);
                } else {
                    want.push_back(c);
                }
            }
            const Frame filled = fill_nulls(f, CellValue{fill}, std::nullopt);
            EXPECT_TRUE(cells_of(filled.column(std::uint64_t{0})) == want) << fill;
        }
        const Frame part = f.select_rows(1, n);
        EXPECT_TRUE(cells_of(part.column(std::uint64_t{0})) == Cells(cells.begin() + 1, cells.end()));
    }
}

}  // namespace
}  // namespace velmor::testing
