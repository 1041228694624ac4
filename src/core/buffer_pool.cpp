#include "velmor/buffer_pool.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// The length of the mapping that holds a large block of bytes.
std::size_t mapped(std::size_t bytes) {
    const std::size_t page = page_size();
    if (bytes > static_cast<std::size_t>(-1) - page) throw std::bad_alloc();
    return (bytes + page - 1) / page * page;
}

// Plain pages: huge pages (MADV_HUGEPAGE) were measured to double the
// kernel's cost of a first touch here, for 7 % less user time after.
void* map(std::size_t length) {
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

void* remap(void* p, std::size_t old_length, std::size_t new_length) {
    if (old_length == new_length) return p;
    void* q = mremap(p, old_length, new_length, MREMAP_MAYMOVE);
    if (q == MAP_FAILED) throw std::bad_alloc();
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

// Kept blocks, oldest first, and the bytes of the large blocks in use.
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

bool is_large(std::size_t bytes) noexcept { return bytes >= kMinBytes; }

}  // namespace

void* allocate(std::size_t bytes) {
    if (!is_large(bytes)) {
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
    if (!is_large(old_bytes) && !is_large(new_bytes)) {
        void* q = std::realloc(p, new_bytes);
        if (q == nullptr) throw std::bad_alloc();
        return q;
    }
    if (is_large(old_bytes) && is_large(new_bytes)) {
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
    if (!is_large(bytes)) {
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
