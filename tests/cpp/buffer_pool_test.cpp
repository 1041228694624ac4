#include "velmor/buffer_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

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

TEST_F(BufferPool, SmallBlocksAreNotKept) {
    void* a = pool::allocate(kMiB - 1);
    fill(a, kMiB - 1, 4);
    pool::deallocate(a, kMiB - 1);
    EXPECT_EQ(pool::held_bytes(), 0u);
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
    void* huge = pool::allocate(pool::kMaxHeldBytes + kMiB);
    pool::deallocate(huge, pool::kMaxHeldBytes + kMiB);
    EXPECT_EQ(pool::held_bytes(), 60 * kMiB);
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
    const std::size_t sizes[] = {100, kMiB - 8, kMiB, 3 * kMiB + 5, 40 * kMiB, 2 * kMiB, 4096, 7};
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

}  // namespace
}  // namespace velmor
