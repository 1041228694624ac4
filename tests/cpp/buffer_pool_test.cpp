#include "velmor/buffer_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "test_support.hpp"
#include "velmor/ops/cast.hpp"
#include "velmor/ops/duplicates.hpp"
#include "velmor/ops/encoding.hpp"
#include "velmor/ops/null_handling.hpp"
#include "velmor/ops/numeric.hpp"
#include "velmor/ops/text_cleaning.hpp"
#include "velmor/pod_buffer.hpp"
#include "velmor/text_data.hpp"

namespace velmor {
namespace {

namespace pool = buffer_pool;

constexpr std::size_t kMiB = std::size_t{1} << 20;

void fill(void* p, std::size_t n, unsigned char seed) {
    auto* b = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 7);
}

bool holds(const void* p, std::size_t n, unsigned char seed) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != static_cast<unsigned char>(seed + i * 7)) return false;
    return true;
}

class BufferPool : public ::testing::Test {
protected:
    void SetUp() override { pool::release_all(); }
    void TearDown() override { pool::release_all(); }
};

TEST_F(BufferPool, FreedLargeBlockIsReusedForARequestOfAboutItsSize) {
    void* a = pool::allocate(8 * kMiB);
    fill(a, 8 * kMiB, 1);
    pool::deallocate(a, 8 * kMiB);
    EXPECT_EQ(pool::held_bytes(), 8 * kMiB);

    void* b = pool::allocate(8 * kMiB);  // the same block, as it was
    EXPECT_EQ(b, a);
    EXPECT_EQ(pool::held_bytes(), 0u);
    fill(b, 8 * kMiB, 2);
    pool::deallocate(b, 8 * kMiB);

    // A request up to twice as large or half as large takes the block,
    // resized; one further off maps its own.
    void* c = pool::allocate(13 * kMiB);
    EXPECT_EQ(pool::held_bytes(), 0u);
    fill(c, 13 * kMiB, 3);
    EXPECT_TRUE(holds(c, 13 * kMiB, 3));
    pool::deallocate(c, 13 * kMiB);
    void* d = pool::allocate(2 * kMiB);
    EXPECT_EQ(pool::held_bytes(), 13 * kMiB);
    pool::deallocate(d, 2 * kMiB);
    EXPECT_EQ(pool::held_bytes(), 15 * kMiB);
}

TEST_F(BufferPool, ZeroFilledBlocksReadAsZerosWhateverTheyHeldBefore) {
    auto all_zero = [](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i)
            if (b[i] != 0) return false;
        return true;
    };
    // A kept block taken as it is, shrunk, and grown; a small block; a fresh one.
    for (const std::size_t bytes : {8 * kMiB, 5 * kMiB, 13 * kMiB, std::size_t{4000}, 40 * kMiB}) {
        void* junk = pool::allocate(8 * kMiB);
        fill(junk, 8 * kMiB, 9);
        pool::deallocate(junk, 8 * kMiB);
        void* small = pool::allocate(4000);
        fill(small, 4000, 9);
        pool::deallocate(small, 4000);
        void* p = nullptr;
        {
            const pool::ZeroFilled zeroed;
            p = pool::allocate(bytes);
        }
        EXPECT_TRUE(all_zero(p, bytes)) << bytes;
        pool::deallocate(p, bytes);
    }
    // Outside the guard a kept block comes back as it was.
    void* a = pool::allocate(2 * kMiB);
    fill(a, 2 * kMiB, 4);
    pool::deallocate(a, 2 * kMiB);
    void* b = pool::allocate(2 * kMiB);
    EXPECT_TRUE(holds(b, 2 * kMiB, 4));
    pool::deallocate(b, 2 * kMiB);
}

TEST_F(BufferPool, RequestsPastAddressableMemoryFailAsBadAlloc) {
    const std::size_t max = static_cast<std::size_t>(-1);
    for (std::size_t bytes : {max, max - 10, max / 2}) EXPECT_THROW(pool::allocate(bytes), std::bad_alloc) << bytes;
    void* p = pool::allocate(2 * kMiB);
    EXPECT_THROW(pool::reallocate(p, 2 * kMiB, max - 100), std::bad_alloc);
    pool::deallocate(p, 2 * kMiB);  // still the caller's after a failed resize
}

// The pool's blocks are page mappings, which AddressSanitizer does not watch:
// without the poisoning a read of a freed block that the pool keeps would pass
// unseen. Death tests run first, hence their own suite name.
using BufferPoolDeathTest = BufferPool;

TEST_F(BufferPoolDeathTest, AKeptBlockIsPoisonedUntilItIsHandedOutAgain) {
    if (!pool::kPoisonsKeptBlocks) GTEST_SKIP() << "kept blocks are poisoned under AddressSanitizer only";
    auto* p = static_cast<unsigned char*>(pool::allocate(2 * kMiB));
    fill(p, 2 * kMiB, 3);
    pool::deallocate(p, 2 * kMiB);
    ASSERT_EQ(pool::held_bytes(), 2 * kMiB);  // kept, hence still mapped
    const volatile unsigned char* freed = p;
    EXPECT_DEATH((void)freed[0], "use-after-poison");
    EXPECT_DEATH((void)freed[2 * kMiB - 1], "use-after-poison");
    EXPECT_DEATH(*const_cast<volatile unsigned char*>(freed + kMiB) = 1, "use-after-poison");

    // Handed out again, as it was and grown by remapping, every byte may be used.
    void* again = pool::allocate(2 * kMiB);
    ASSERT_EQ(again, p);
    EXPECT_TRUE(holds(again, 2 * kMiB, 3));
    pool::deallocate(again, 2 * kMiB);
    void* grown = pool::allocate(3 * kMiB);
    EXPECT_EQ(pool::held_bytes(), 0u);
    fill(grown, 3 * kMiB, 4);
    EXPECT_TRUE(holds(grown, 3 * kMiB, 4));
    pool::deallocate(grown, 3 * kMiB);
}

TEST_F(BufferPool, SmallBlocksAreNotKept) {
    void* a = pool::allocate(pool::kMinBytes - 1);
    fill(a, pool::kMinBytes - 1, 4);
    pool::deallocate(a, pool::kMinBytes - 1);
    EXPECT_EQ(pool::held_bytes(), 0u);
}

// Blocks between the C allocator's and a few pages' worth are kept like the
// large ones: a frame of a hundred thousand rows is made of them.
TEST_F(BufferPool, MidSizeBlocksAreKeptAndReused) {
    const std::size_t sizes[] = {pool::kMinBytes, 100 * 1024, 800'000, kMiB - 8};
    for (const std::size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        pool::release_all();
        void* a = pool::allocate(bytes);
        fill(a, bytes, 5);
        pool::deallocate(a, bytes);
        const std::size_t held = pool::held_bytes();
        EXPECT_GE(held, bytes);
        EXPECT_LT(held, bytes + 4096);
        void* b = pool::allocate(bytes);  // the same block, as it was
        EXPECT_EQ(b, a);
        EXPECT_EQ(pool::held_bytes(), 0u);
        EXPECT_TRUE(holds(b, bytes, 5));
        pool::deallocate(b, bytes);
        // A smaller request, down to half the size, takes it too.
        const std::size_t half = std::max(bytes / 2 + 1, pool::kMinBytes);
        void* c = pool::allocate(half);
        EXPECT_EQ(pool::held_bytes(), 0u);
        fill(c, half, 6);
        pool::deallocate(c, half);
    }
}

// The same operation run again on a frame of mid-size columns writes its
// result into the blocks of the last one, and once every frame is gone the
// pool holds no more than its floor.
TEST_F(BufferPool, FramesOfMidSizeColumnsReuseBlocksAndLeaveTheFloor) {
    constexpr std::size_t kRows = 100'000;  // 800 kB a column
    constexpr int kCols = 120;              // more than the floor in all
    const std::size_t live_before = pool::live_bytes();
    {
        std::vector<Column> columns;
        for (int c = 0; c < kCols; ++c) {
            ValueBuffer<std::int64_t> values(kRows);
            for (std::size_t r = 0; r < kRows; ++r) values[r] = static_cast<std::int64_t>(r * 31 + c);
            NullMask mask(kRows, false);
            mask.set(static_cast<std::uint64_t>(c) * 7 % kRows, true);
            columns.emplace_back("c" + std::to_string(c), DType::INT64, std::move(values), std::move(mask));
        }
        const Frame frame(std::move(columns));
        ASSERT_GT(pool::live_bytes(), live_before + kCols * kRows * 8);

        auto value_blocks = [](const Frame& f) {
            std::vector<const void*> out;
            for (const auto& c : f.columns()) out.push_back(std::get<ValueBuffer<std::int64_t>>(c.data()).data());
            return out;
        };
        std::vector<const void*> first;
        {
            const Frame kept = drop_nulls(frame, std::vector<std::string>{"c1", "c2", "c3"});
            ASSERT_EQ(kept.num_rows(), kRows - 3);
            first = value_blocks(kept);
        }
        const std::size_t held = pool::held_bytes();
        EXPECT_GE(held, kCols * (kRows - 3) * 8);
        const Frame again = drop_nulls(frame, std::vector<std::string>{"c1", "c2", "c3"});
        EXPECT_LT(pool::held_bytes(), held / 10) << "the second result was not built in kept blocks";
        std::sort(first.begin(), first.end());
        for (const void* p : value_blocks(again)) EXPECT_TRUE(std::binary_search(first.begin(), first.end(), p));
        // Rows 7, 14 and 21 were dropped.
        EXPECT_EQ(again.column(5).at(5), CellValue(std::int64_t{5 * 31 + 5}));
        EXPECT_EQ(again.column(5).at(7), CellValue(std::int64_t{8 * 31 + 5}));
    }
    EXPECT_EQ(pool::live_bytes(), live_before);
    EXPECT_LE(pool::held_bytes(), pool::kFloorHeldBytes);
    EXPECT_GT(pool::held_bytes(), pool::kFloorHeldBytes / 2);  // the newest that fit are still there
}

// Read independently of the pool: which transparent huge page mode is on.
bool huge_pages_possible() {
    std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (f == nullptr) return false;
    char text[128] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    const std::string mode(text, n);
    return mode.find("[always]") != std::string::npos || mode.find("[madvise]") != std::string::npos;
}

bool on_huge_page_boundary(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % (2 * kMiB) == 0; }

// Fresh blocks large enough for huge pages start on a 2 MiB boundary, and a
// block that grows where it cannot stay is moved onto one; every byte of the
// neighbours mapped around them stays as written.
TEST_F(BufferPool, LargeFreshBlocksStartOnAHugePageBoundaryAndStayThereWhenGrown) {
    const bool aligned = huge_pages_possible();
    std::vector<std::pair<void*, std::size_t>> blocks;
    for (int i = 0; i < 6; ++i) {
        const std::size_t small = pool::kMinBytes + 4096 * static_cast<std::size_t>(i);
        const std::size_t large = pool::kHugeMinBytes + 12345 * static_cast<std::size_t>(i);
        for (const std::size_t bytes : {small, large}) {
            void* p = pool::allocate(bytes);
            fill(p, bytes, static_cast<unsigned char>(blocks.size()));
            blocks.emplace_back(p, bytes);
        }
        if (aligned) {
            EXPECT_TRUE(on_huge_page_boundary(blocks.back().first)) << i;
        }
    }
    // Each block grows; its neighbours keep most from staying in place.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        auto& [p, bytes] = blocks[i];
        const std::size_t grown = std::max(bytes * 3, pool::kHugeMinBytes + 1);
        p = pool::reallocate(p, bytes, grown);
        ASSERT_TRUE(holds(p, bytes, static_cast<unsigned char>(i))) << i;
        // A large one started on a boundary: grown in place or moved, it is still on one.
        if (aligned && i % 2 == 1) {
            EXPECT_TRUE(on_huge_page_boundary(p)) << i;
        }
        fill(p, grown, static_cast<unsigned char>(i + 100));
        bytes = grown;
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_TRUE(holds(blocks[i].first, blocks[i].second, static_cast<unsigned char>(i + 100))) << i;
        pool::deallocate(blocks[i].first, blocks[i].second);
    }
    if (aligned) {
        // Fresh again: every kept block is released first.
        pool::release_all();
        void* p = pool::allocate(pool::kHugeMinBytes);
        EXPECT_TRUE(on_huge_page_boundary(p));
        pool::deallocate(p, pool::kHugeMinBytes);
    }
}

TEST_F(BufferPool, HeldBytesStayUnderTheCapOldestReleasedFirst) {
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(pool::allocate(10 * kMiB));
    for (void* p : blocks) pool::deallocate(p, 10 * kMiB);
    EXPECT_EQ(pool::held_bytes(), 60 * kMiB);
    // The kept ones are the last six freed.
    void* again = pool::allocate(10 * kMiB);
    bool recent = false;
    for (std::size_t i = 4; i < blocks.size(); ++i) recent = recent || again == blocks[i];
    EXPECT_TRUE(recent);
    pool::deallocate(again, 10 * kMiB);

    // Larger than the cap: never kept.
    void* huge = pool::allocate(pool::kFloorHeldBytes + kMiB);
    pool::deallocate(huge, pool::kFloorHeldBytes + kMiB);
    EXPECT_EQ(pool::held_bytes(), 60 * kMiB);
}

// Blocks in use count, as mapped pages, through every way in and out.
TEST_F(BufferPool, LiveBytesFollowAllocationsResizesAndReleases) {
    const std::size_t base = pool::live_bytes();
    void* a = pool::allocate(3 * kMiB + 1);
    EXPECT_EQ(pool::live_bytes(), base + 3 * kMiB + 4096);
    a = pool::reallocate(a, 3 * kMiB + 1, 10 * kMiB);
    EXPECT_EQ(pool::live_bytes(), base + 10 * kMiB);
    a = pool::reallocate(a, 10 * kMiB, 1000);  // to the C allocator: no longer counted
    EXPECT_EQ(pool::live_bytes(), base);
    a = pool::reallocate(a, 1000, 2 * kMiB);
    EXPECT_EQ(pool::live_bytes(), base + 2 * kMiB);
    pool::deallocate(a, 2 * kMiB);
    EXPECT_EQ(pool::live_bytes(), base);
    void* b = pool::allocate(2 * kMiB);  // its kept block taken again; the 10 MiB one stays
    EXPECT_EQ(pool::held_bytes(), 10 * kMiB);
    EXPECT_EQ(pool::live_bytes(), base + 2 * kMiB);
    pool::deallocate(b, 2 * kMiB);
}

// Beside a large frame, a loop's freed results are all kept; once the frame
// goes too, no more than the floor stays.
TEST_F(BufferPool, HeldBytesScaleWithTheBytesInUseAndFallWithThem) {
    const std::size_t frame_bytes = 3 * pool::kFloorHeldBytes;
    void* frame = pool::allocate(frame_bytes);
    std::vector<void*> results;
    for (int i = 0; i < 12; ++i) results.push_back(pool::allocate(10 * kMiB));
    for (void* p : results) pool::deallocate(p, 10 * kMiB);
    EXPECT_EQ(pool::held_bytes(), 120 * kMiB);
    // The next round takes them back: no block of its own.
    std::vector<void*> again;
    for (int i = 0; i < 12; ++i) again.push_back(pool::allocate(10 * kMiB));
    EXPECT_EQ(pool::held_bytes(), 0u);
    for (void* p : again) EXPECT_NE(std::find(results.begin(), results.end(), p), results.end());
    for (void* p : again) pool::deallocate(p, 10 * kMiB);

    pool::deallocate(frame, frame_bytes);
    EXPECT_EQ(pool::live_bytes(), 0u);
    EXPECT_LE(pool::held_bytes(), pool::kFloorHeldBytes);
    EXPECT_GT(pool::held_bytes(), 0u);  // the newest that fit are still there
}

// A block no request wants is released once a few rounds of work went past it.
TEST_F(BufferPool, BlocksNoRequestTakesAreReleasedAfterSomeRoundsOfWork) {
    void* odd = pool::allocate(3 * kMiB);
    pool::deallocate(odd, 3 * kMiB);
    const std::size_t round = pool::kFloorHeldBytes;  // the bytes in use stay below the floor
    std::size_t handed = 0;
    while (handed + 16 * kMiB <= (pool::kIdleRounds - 1) * round) {
        void* p = pool::allocate(16 * kMiB);  // too large to take the 3 MiB block
        pool::deallocate(p, 16 * kMiB);
        handed += 16 * kMiB;
    }
    EXPECT_EQ(pool::held_bytes(), 3 * kMiB + 16 * kMiB);
    for (int i = 0; i < 8; ++i) {
        void* p = pool::allocate(16 * kMiB);
        pool::deallocate(p, 16 * kMiB);
    }
    EXPECT_EQ(pool::held_bytes(), 16 * kMiB);  // the one in steady use stays
}

TEST_F(BufferPool, NoRetainReleasesWhatItsThreadFrees) {
    void* a = pool::allocate(4 * kMiB);
    {
        const pool::NoRetain scope;
        void* b = pool::allocate(4 * kMiB);
        pool::deallocate(b, 4 * kMiB);
        EXPECT_EQ(pool::held_bytes(), 0u);
    }
    pool::deallocate(a, 4 * kMiB);
    EXPECT_EQ(pool::held_bytes(), 4 * kMiB);
}

// Across the boundary between the C allocator and mappings, both ways, and
// within each: the first bytes always survive.
TEST_F(BufferPool, ReallocateKeepsContentsAcrossEverySizeClass) {
    const std::size_t sizes[] = {100,
                                 pool::kMinBytes - 8,
                                 pool::kMinBytes,
                                 kMiB - 8,
                                 3 * kMiB + 5,
                                 pool::kHugeMinBytes + 5,
                                 40 * kMiB,
                                 2 * kMiB,
                                 pool::kMinBytes + 4096,
                                 4096,
                                 7};
    void* p = pool::allocate(sizes[0]);
    fill(p, sizes[0], 9);
    for (std::size_t i = 1; i < std::size(sizes); ++i) {
        const std::size_t before = sizes[i - 1];
        const std::size_t now = sizes[i];
        p = pool::reallocate(p, before, now);
        const std::size_t kept = std::min(before, now);
        ASSERT_TRUE(holds(p, kept, 9)) << before << " -> " << now;
        fill(p, now, 9);
    }
    pool::deallocate(p, sizes[std::size(sizes) - 1]);
}

TEST_F(BufferPool, TextsGrowingPastMappedSizesKeepTheirBytes) {
    TextData texts;
    std::string row(1000, 'x');
    for (int i = 0; i < 5000; ++i) {
        row[static_cast<std::size_t>(i) % row.size()] = static_cast<char>('a' + i % 26);
        texts.push_back(row);
    }
    TextData copy = texts;
    texts.shrink_to_fit();
    ASSERT_EQ(texts.size(), 5000u);
    EXPECT_TRUE(texts == copy);
    EXPECT_EQ(texts[4999].size(), 1000u);
    EXPECT_EQ(texts[4999][4999 % 1000], static_cast<char>('a' + 4999 % 26));
}

TEST_F(BufferPool, ThreadsSharingThePoolNeverShareABlock) {
    std::atomic<bool> clash{false};
    auto work = [&](unsigned char seed) {
        for (int i = 0; i < 200; ++i) {
            const std::size_t n = (1 + static_cast<std::size_t>(i % 3)) * kMiB;
            void* p = pool::allocate(n);
            fill(p, 4096, seed);
            std::this_thread::yield();
            if (!holds(p, 4096, seed)) clash = true;
            pool::deallocate(p, n);
        }
    };
    std::thread a(work, 1), b(work, 2);
    a.join();
    b.join();
    EXPECT_FALSE(clash);
}

// Cell by cell through the storage (the generic cell comparison is too slow
// for this many rows); a null's value slot is not compared.
void expect_same_cells(const Frame& actual, const Frame& expected) {
    ASSERT_EQ(actual.column_names(), expected.column_names());
    ASSERT_EQ(actual.num_rows(), expected.num_rows());
    for (std::uint64_t c = 0; c < expected.num_cols(); ++c) {
        const Column& a = actual.column(c);
        const Column& e = expected.column(c);
        ASSERT_EQ(a.dtype(), e.dtype()) << e.name();
        std::uint64_t mismatches = 0;
        for (std::uint64_t r = 0; r < e.size(); ++r) {
            const bool null = e.null_mask()[r];
            if (a.null_mask()[r] != null) {
                ++mismatches;
                continue;
            }
            if (null) continue;
            bool same = true;
            std::visit(
                [&](const auto& values) {
                    using V = std::decay_t<decltype(values)>;
                    if constexpr (!std::is_same_v<V, std::monostate>) {
                        const auto& other = std::get<V>(a.data());
                        if constexpr (std::is_same_v<V, ValueBuffer<double>>) {
                            same = std::memcmp(&values[r], &other[r], sizeof(double)) == 0;
                        } else {
                            same = values[r] == other[r];
                        }
                    }
                },
                e.data());
            if (!same) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u) << e.name();
    }
}

// Kept blocks come back holding a previous result's bytes: every operation
// must write all it shows. Each result is computed into fresh (zero) pages and
// again into blocks full of junk of every size near its buffers.
TEST_F(BufferPool, ResultsInReusedBlocksShowNothingOfWhatTheyHeld) {
    constexpr std::size_t kRows = 200'000;
    std::mt19937_64 rng(5);
    testing::Cells ints, floats, bools, texts, numbers;
    for (std::size_t r = 0; r < kRows; ++r) {
        const bool null = rng() % 17 == 0;
        ints.push_back(null ? testing::kNull : CellValue(static_cast<std::int64_t>(rng() % 1000) - 500));
        floats.push_back(rng() % 13 == 0 ? testing::kNull : CellValue(static_cast<double>(rng() % 10000) / 8.0));
        bools.push_back(rng() % 11 == 0 ? testing::kNull : CellValue(rng() % 2 == 0));
        texts.push_back(rng() % 19 == 0 ? testing::kNull
                                        : CellValue(" c" + std::to_string(rng() % 40) + std::string(rng() % 3, ' ')));
        numbers.push_back(CellValue(std::to_string(static_cast<std::int64_t>(rng() % 100000) - 50000)));
    }
    const Frame frame({testing::make_column("i", DType::INT64, ints), testing::make_column("f", DType::FLOAT64, floats),
                       testing::make_column("b", DType::BOOL, bools), testing::make_column("t", DType::STRING, texts),
                       testing::make_column("n", DType::STRING, numbers)});
    const std::vector<std::pair<std::string, std::function<Frame()>>> ops = {
        {"drop_nulls", [&] { return drop_nulls(frame, std::nullopt); }},
        {"fill_nulls 7", [&] { return fill_nulls(frame, CellValue(std::int64_t{7}), std::nullopt); }},
        {"fill_nulls text", [&] { return fill_nulls(frame, CellValue(std::string("x")), std::vector<std::string>{"t"}); }},
        {"drop_duplicates", [&] { return drop_duplicates(frame, std::vector<std::string>{"i", "b"}, "first"); }},
        {"one-hot", [&] { return encode_one_hot_native(frame, {"t"}); }},
        {"cast", [&] {
             return cast_types(frame, {{"i", "string"}, {"n", "int64"}, {"f", "int64"}, {"b", "float64"}}, CastErrors::COERCE).first;
         }},
        {"clip", [&] { return clip_numeric(frame, -100.0, 100.0, std::nullopt); }},
        {"divide", [&] { return safe_divide_columns(frame, "f", "i", "q", 0.0); }},
        {"combine", [&] { return combine_columns(frame, {"i", "f", "t"}, "|", "c"); }},
        {"strip", [&] { return strip_whitespace(frame, std::nullopt); }},
    };
    auto dirty_pool = [] {
        std::vector<std::pair<void*, std::size_t>> blocks;
        for (std::size_t bytes = pool::kMinBytes; bytes <= 6 * kMiB; bytes += bytes / 2) {
            void* p = pool::allocate(bytes);
            std::memset(p, 0xA5, bytes);
            blocks.emplace_back(p, bytes);
        }
        for (auto [p, bytes] : blocks) pool::deallocate(p, bytes);
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        pool::release_all();
        const Frame fresh = op();
        dirty_pool();
        ASSERT_GT(pool::held_bytes(), 0u);
        const Frame reused = op();
        EXPECT_LT(pool::held_bytes(), 20 * kMiB) << "the result was not built in kept blocks";
        expect_same_cells(reused, fresh);
    }
}

}  // namespace
}  // namespace velmor
