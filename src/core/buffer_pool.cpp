#include "velmor/buffer_pool.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#ifdef VELMOR_POISON_KEPT_BLOCKS
#include <sanitizer/asan_interface.h>
#endif

namespace velmor::buffer_pool {

namespace {

// The sanitizer's marks of a kept block; nothing in other builds. The marks
// live in its shadow memory, which mremap does not move and munmap may not
// clear, so a block is unmarked before it is remapped or unmapped.
void poison(void* p, std::size_t length) noexcept {
#ifdef VELMOR_POISON_KEPT_BLOCKS
    ASAN_POISON_MEMORY_REGION(p, length);
#else
    (void)p;
    (void)length;
#endif
}

void unpoison(void* p, std::size_t length) noexcept {
#ifdef VELMOR_POISON_KEPT_BLOCKS
    ASAN_UNPOISON_MEMORY_REGION(p, length);
#else
    (void)p;
    (void)length;
#endif
}

std::size_t page_size() noexcept {
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// The length of the mapping that holds a block of bytes.
std::size_t mapped(std::size_t bytes) {
    const std::size_t page = page_size();
    if (bytes > static_cast<std::size_t>(-1) - page) throw std::bad_alloc();
    return (bytes + page - 1) / page * page;
}

// What the kernel's transparent huge pages allow. Under "always" a 2 MiB-
// aligned block gets huge pages unasked, and asking (MADV_HUGEPAGE) would
// only add the stalls of direct compaction that the default defrag setting
// reserves for advised memory; under "madvise" only advised memory gets
// them; under "never", or without the file, neither helps.
enum class HugePages { kNone, kAligned, kAdvised };

HugePages read_huge_page_mode() noexcept {
    const int fd = open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return HugePages::kNone;
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return HugePages::kNone;
    text[n] = '\0';
    if (std::strstr(text, "[always]") != nullptr) return HugePages::kAligned;
    if (std::strstr(text, "[madvise]") != nullptr) return HugePages::kAdvised;
    return HugePages::kNone;
}

HugePages huge_page_mode() noexcept {
    static const HugePages mode = read_huge_page_mode();
    return mode;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

bool wants_huge_pages(std::size_t length) noexcept {
    return length >= kHugeMinBytes && huge_page_mode() != HugePages::kNone;
}

std::uint64_t clock_ns(clockid_t clock) noexcept {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// Huge pages, taken only while they come fast. Faulting one in means
// clearing 2 MiB, about 0.1 ms here; but once the free memory the kernel had
// just been given back is used up, each further one took 4 to 5 ms, as this
// machine's host backs the memory its guest reported free (in 2 MiB blocks)
// only when it is touched, a 4 KiB page at a time. Compaction stalls look the
// same. Plain pages come from memory in use and rarely meet either: left to
// fault on their own, advised blocks of ten million rows took up to four
// times the CPU of plain ones. So the pool writes a fresh block's huge pages
// itself, one by one, timed, and stops at the first slow one; the rest of the
// block, and every block for a pause, go on plain pages. The pause doubles
// while the first page after it is slow too, and until a page comes fast
// again only blocks of kColdTryBytes or more try one: a slow page costs what
// about 12 MiB of plain pages do, too much to risk for a block of a few.
class HugePageGate {
public:
    static constexpr std::uint64_t kSlowFaultNs = 1'000'000;
    static constexpr std::uint64_t kFirstPauseNs = 100'000'000;
    static constexpr std::uint64_t kLongestPauseNs = 3'200'000'000;
    static constexpr std::size_t kColdTryBytes = std::size_t{32} << 20;

    // The fresh block [p, p + length) on huge pages from its start, up to
    // kHugeFillBytes of it and while they come fast; the rest faults in on
    // plain pages when first written. A filled page reads as zeros, as any
    // fresh one does. Blocks are written from their start; a page filled
    // that a reservation never uses is memory memory_usage() counts anyway,
    // as it counts what is reserved.
    void fill(char* p, std::size_t length) noexcept {
        if (clock_ns(CLOCK_MONOTONIC) < closed_until_.load(std::memory_order_relaxed)) return;
        if (pause_ns_.load(std::memory_order_relaxed) != 0 && length < kColdTryBytes) return;
        (void)madvise(p, length, MADV_HUGEPAGE);
        const std::size_t span = std::min(length, kHugeFillBytes) / kHugePage * kHugePage;
        for (std::size_t at = 0; at < span; at += kHugePage) {
            const std::uint64_t t0 = clock_ns(CLOCK_THREAD_CPUTIME_ID);
            *reinterpret_cast<volatile char*>(p + at) = 0;
            if (clock_ns(CLOCK_THREAD_CPUTIME_ID) - t0 > kSlowFaultNs) {
                pause();
                break;
            }
            pause_ns_.store(0, std::memory_order_relaxed);
        }
        // Advice is given to whole blocks only: mremap cannot resize a block
        // whose parts have come to differ.
        (void)madvise(p, length, MADV_NOHUGEPAGE);
    }

private:
    void pause() noexcept {
        const std::uint64_t last = pause_ns_.load(std::memory_order_relaxed);
        const std::uint64_t pause = last == 0 ? kFirstPauseNs : std::min(2 * last, kLongestPauseNs);
        pause_ns_.store(pause, std::memory_order_relaxed);
        closed_until_.store(clock_ns(CLOCK_MONOTONIC) + pause, std::memory_order_relaxed);
    }

    // Races between threads only blur the pause. pause_ns_ is 0 while pages
    // come fast.
    std::atomic<std::uint64_t> closed_until_{0};
    std::atomic<std::uint64_t> pause_ns_{0};
};

HugePageGate huge_page_gate;

void* plain_map(std::size_t length) {
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

// length bytes starting on a huge page boundary: more is mapped, and the ends
// either side of the aligned range are given back. Only the 2 MiB ranges
// wholly inside the block can be huge pages, so its tail stays in small pages
// and the block never holds more than its length.
char* aligned_map(std::size_t length) {
    const std::size_t slack = kHugePage - page_size();
    if (length > static_cast<std::size_t>(-1) - slack) throw std::bad_alloc();
    auto* raw = static_cast<char*>(plain_map(length + slack));
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::size_t head = ((start + kHugePage - 1) & ~(kHugePage - 1)) - start;
    if (head != 0) munmap(raw, head);
    if (slack != head) munmap(raw + head + length, slack - head);
    return raw + head;
}

// Large fresh blocks on huge pages where the kernel allows them: writing
// fresh memory then costs one fault and one clear per 2 MiB instead of one
// fault per 4 KiB page, a fifth of the CPU for a first touch where the
// memory is at hand (see HugePageGate). Smaller blocks stay on plain pages: a
// huge page is worth its risk of a slow fault only for blocks of several.
void* map(std::size_t length) {
    if (!wants_huge_pages(length)) return plain_map(length);
    char* p = aligned_map(length);
    if (huge_page_mode() == HugePages::kAdvised) huge_page_gate.fill(p, length);
    return p;
}

// A block resized in place where it can be; else moved, by the kernel, or,
// for a block large enough for huge pages, onto a huge page boundary, where
// the huge pages it has stay whole. The pages it gains are plain ones: a
// growing buffer need not fill them.
void* remap(void* p, std::size_t old_length, std::size_t new_length) {
    if (old_length == new_length) return p;
    if (new_length < old_length || !wants_huge_pages(new_length)) {
        void* q = mremap(p, old_length, new_length, MREMAP_MAYMOVE);
        if (q == MAP_FAILED) throw std::bad_alloc();
        return q;
    }
    void* q = mremap(p, old_length, new_length, 0);
    if (q != MAP_FAILED) return q;
    char* target = aligned_map(new_length);
    q = mremap(p, old_length, new_length, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (q == MAP_FAILED) {
        munmap(target, new_length);
        throw std::bad_alloc();
    }
    return q;
}

void unmap(void* p, std::size_t length) noexcept {
    unpoison(p, length);
    munmap(p, length);
}

struct Block {
    void* p;
    std::size_t length;
    std::uint64_t kept_at;  // the bytes handed out before it was kept
};

constexpr std::size_t kSlots = 512;

// Blocks on their way back to the system, unmapped once the lock is let go.
// Left uninitialised: only the first count entries are ever read.
struct Released {
    std::array<Block, kSlots + 1> blocks;
    std::size_t count = 0;

    void add(const Block& b) noexcept { blocks[count++] = b; }
    ~Released() {
        for (std::size_t i = 0; i < count; ++i) unmap(blocks[i].p, blocks[i].length);
    }
};

// Kept blocks, oldest first, and the bytes of the mapped blocks in use.
class Held {
public:
    // Counts length as in use and takes the kept block nearest it in size, if
    // one is within a factor of two; of equals the newest, whose lines are
    // likeliest still in cache.
    bool take(std::size_t length, Block& out) noexcept {
        Released released;
        std::lock_guard<std::mutex> lock(mutex_);
        drop_idle(released);
        live_ += length;
        handed_ += length;
        std::size_t best = count_;
        std::size_t best_gap = 0;
        for (std::size_t i = count_; i-- != 0;) {
            const std::size_t b = blocks_[i].length;
            if (b / 2 > length || length / 2 > b) continue;
            const std::size_t gap = b > length ? b - length : length - b;
            if (best == count_ || gap < best_gap) {
                best = i;
                best_gap = gap;
            }
        }
        if (best == count_) return false;
        out = blocks_[best];
        held_ -= out.length;
        remove(best);
        return true;
    }

    // A block in use changed length (new_length 0: it was never mapped).
    void resized(std::size_t old_length, std::size_t new_length) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        live_ = live_ - old_length + new_length;
    }

    // A block in use given back: kept when keep allows and it fits the cap,
    // which shrinks with the bytes in use, so the oldest kept ones may go.
    void give_back(void* p, std::size_t length, bool keep) noexcept {
        Released released;
        std::lock_guard<std::mutex> lock(mutex_);
        drop_idle(released);
        live_ -= length;
        const std::size_t cap = std::max(kFloorHeldBytes, live_);
        keep = keep && length <= cap;
        const std::size_t room = keep ? cap - length : cap;
        while (count_ != 0 && (held_ > room || (keep && count_ == kSlots))) {
            released.add(blocks_[0]);
            held_ -= blocks_[0].length;
            remove(0);
        }
        if (!keep) {
            released.add(Block{p, length, handed_});
            return;
        }
        // Marked before another thread can take it, under the lock.
        poison(p, length);
        blocks_[count_++] = Block{p, length, handed_};
        held_ += length;
    }


    void release_all() noexcept {
        Released released;
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < count_; ++i) released.add(blocks_[i]);
        count_ = 0;
        held_ = 0;
    }

    // Held across fork(), so that a child never inherits the lock taken by
    // a thread that does not exist there.
    void lock_for_fork() { mutex_.lock(); }
    void unlock_after_fork() { mutex_.unlock(); }

    std::size_t held() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }

    std::size_t live() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_;
    }

private:
    // Oldest first, so the idle ones lead.
    void drop_idle(Released& released) noexcept {
        const std::uint64_t limit = kIdleRounds * std::max(kFloorHeldBytes, live_);
        std::size_t n = 0;
        while (n < count_ && handed_ - blocks_[n].kept_at > limit) {
            released.add(blocks_[n]);
            held_ -= blocks_[n].length;
            ++n;
        }
        if (n == 0) return;
        std::copy(blocks_.begin() + static_cast<std::ptrdiff_t>(n), blocks_.begin() + static_cast<std::ptrdiff_t>(count_),
                  blocks_.begin());
        count_ -= n;
    }

    void remove(std::size_t i) noexcept {
        std::copy(blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                  blocks_.begin() + static_cast<std::ptrdiff_t>(count_), blocks_.begin() + static_cast<std::ptrdiff_t>(i));
        --count_;
    }

    std::mutex mutex_;
    std::array<Block, kSlots> blocks_;
    std::size_t count_ = 0;
    std::size_t held_ = 0;
    std::size_t live_ = 0;
    std::uint64_t handed_ = 0;
};

Held& held_blocks();

Held* make_held() {
    auto* held = new Held;
    pthread_atfork([] { held_blocks().lock_for_fork(); }, [] { held_blocks().unlock_after_fork(); },
                   [] { held_blocks().unlock_after_fork(); });
    return held;
}

// Never destroyed: buffers may still be freed while the process exits.
Held& held_blocks() {
    static Held* held = make_held();
    return *held;
}

thread_local int no_retain_depth = 0;
thread_local int zero_filled_depth = 0;

bool is_mapped(std::size_t bytes) noexcept { return bytes >= kMinBytes; }

}  // namespace

void* allocate(std::size_t bytes) {
    if (!is_mapped(bytes)) {
        void* p = zero_filled_depth != 0 ? std::calloc(1, bytes) : std::malloc(bytes);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    const std::size_t length = mapped(bytes);
    Held& held = held_blocks();
    Block block{};
    if (!held.take(length, block)) {
        try {
            return map(length);
        } catch (const std::bad_alloc&) {
            held.resized(length, 0);
            throw;
        }
    }
    unpoison(block.p, block.length);
    void* p = nullptr;
    try {
        p = remap(block.p, block.length, length);
    } catch (const std::bad_alloc&) {
        unmap(block.p, block.length);
        held.resized(length, 0);
        throw;
    }
    // Pages a grown mapping gains are fresh, hence zero already.
    if (zero_filled_depth != 0) std::memset(p, 0, std::min(block.length, length));
    return p;
}

void* reallocate(void* p, std::size_t old_bytes, std::size_t new_bytes) {
    if (p == nullptr) return allocate(new_bytes);
    if (!is_mapped(old_bytes) && !is_mapped(new_bytes)) {
        void* q = std::realloc(p, new_bytes);
        if (q == nullptr) throw std::bad_alloc();
        return q;
    }
    if (is_mapped(old_bytes) && is_mapped(new_bytes)) {
        const std::size_t old_length = mapped(old_bytes);
        const std::size_t new_length = mapped(new_bytes);
        void* q = remap(p, old_length, new_length);
        held_blocks().resized(old_length, new_length);
        return q;
    }
    // Between the C allocator and a mapping: the smaller side is under kMinBytes.
    void* q = allocate(new_bytes);
    std::memcpy(q, p, std::min(old_bytes, new_bytes));
    deallocate(p, old_bytes);
    return q;
}

void deallocate(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (!is_mapped(bytes)) {
        std::free(p);
        return;
    }
    held_blocks().give_back(p, mapped(bytes), no_retain_depth == 0);
}

std::size_t held_bytes() noexcept { return held_blocks().held(); }

std::size_t live_bytes() noexcept { return held_blocks().live(); }

void release_all() noexcept { held_blocks().release_all(); }

ZeroFilled::ZeroFilled() noexcept { ++zero_filled_depth; }
ZeroFilled::~ZeroFilled() { --zero_filled_depth; }

NoRetain::NoRetain() noexcept { ++no_retain_depth; }
NoRetain::~NoRetain() { --no_retain_depth; }

}  // namespace velmor::buffer_pool
