#include "velmor/buffer_pool.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace velmor::buffer_pool {

namespace {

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

void unmap(void* p, std::size_t length) noexcept { munmap(p, length); }

struct Block {
    void* p;
    std::size_t length;
};

// Kept blocks, oldest first. Each is at least kMinBytes, so the cap bounds
// their number.
class Held {
public:
    // The kept block nearest length in size, if one is within a factor of two;
    // of equals the newest, whose lines are likeliest still in cache.
    bool take(std::size_t length, Block& out) {
        std::lock_guard<std::mutex> lock(mutex_);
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

    // Keeps a block, releasing the oldest ones if the cap needs it.
    void keep(Block block) noexcept {
        std::array<Block, kSlots> released{};
        std::size_t n_released = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (count_ != 0 && (held_ + block.length > kMaxHeldBytes || count_ == kSlots)) {
                released[n_released++] = blocks_[0];
                held_ -= blocks_[0].length;
                remove(0);
            }
            blocks_[count_++] = block;
            held_ += block.length;
        }
        for (std::size_t i = 0; i < n_released; ++i) unmap(released[i].p, released[i].length);
    }

    // Held across fork(), so that a child never inherits the lock taken by
    // a thread that does not exist there.
    void lock_for_fork() { mutex_.lock(); }
    void unlock_after_fork() { mutex_.unlock(); }

    std::size_t held() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }

    void release_all() noexcept {
        std::array<Block, kSlots> released{};
        std::size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released = blocks_;
            n = count_;
            count_ = 0;
            held_ = 0;
        }
        for (std::size_t i = 0; i < n; ++i) unmap(released[i].p, released[i].length);
    }

private:
    static constexpr std::size_t kSlots = kMaxHeldBytes / kMinBytes;

    void remove(std::size_t i) noexcept {
        std::copy(blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                  blocks_.begin() + static_cast<std::ptrdiff_t>(count_), blocks_.begin() + static_cast<std::ptrdiff_t>(i));
        --count_;
    }

    std::mutex mutex_;
    std::array<Block, kSlots> blocks_{};
    std::size_t count_ = 0;
    std::size_t held_ = 0;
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
    Block block{};
    if (held_blocks().take(length, block)) {
        void* p = nullptr;
        try {
            p = remap(block.p, block.length, length);
        } catch (const std::bad_alloc&) {
            unmap(block.p, block.length);
            throw;
        }
        // Pages a grown mapping gains are fresh, hence zero already.
        if (zero_filled_depth != 0) std::memset(p, 0, std::min(block.length, length));
        return p;
    }
    return map(length);
}

void* reallocate(void* p, std::size_t old_bytes, std::size_t new_bytes) {
    if (p == nullptr) return allocate(new_bytes);
    if (!is_large(old_bytes) && !is_large(new_bytes)) {
        void* q = std::realloc(p, new_bytes);
        if (q == nullptr) throw std::bad_alloc();
        return q;
    }
    if (is_large(old_bytes) && is_large(new_bytes)) return remap(p, mapped(old_bytes), mapped(new_bytes));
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
    const Block block{p, mapped(bytes)};
    if (block.length > kMaxHeldBytes || no_retain_depth != 0) {
        unmap(block.p, block.length);
        return;
    }
    held_blocks().keep(block);
}

std::size_t held_bytes() noexcept { return held_blocks().held(); }

void release_all() noexcept { held_blocks().release_all(); }

ZeroFilled::ZeroFilled() noexcept { ++zero_filled_depth; }
ZeroFilled::~ZeroFilled() { --zero_filled_depth; }

NoRetain::NoRetain() noexcept { ++no_retain_depth; }
NoRetain::~NoRetain() { --no_retain_depth; }

}  // namespace velmor::buffer_pool
