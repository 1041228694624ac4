#pragma once

#include <cstddef>

namespace velmor::buffer_pool {

// The memory of column buffers. Blocks of kMinBytes or more are page
// mappings of their own; when one is freed it is kept, up to kMaxHeldBytes in
// all, and handed to the next request of about its size, resized by
// remapping (no copy, and pages past what was held are only mapped when first
// written). So an operation that runs again after its last result was dropped
// (a loop, a pipeline over chunks) writes into pages that are already there
// instead of faulting in and zeroing fresh ones: on the machines we measure,
// that is half the cost of a row filter. When a block to keep does not fit,
// the oldest kept ones are released first. Smaller blocks come from the C
// allocator. Thread-safe.
inline constexpr std::size_t kMinBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxHeldBytes = std::size_t{64} << 20;

// A block of bytes (> 0); throws std::bad_alloc.
void* allocate(std::size_t bytes);
// p (a block of old_bytes, or null) resized to new_bytes (> 0), contents kept
// up to the smaller size, as realloc does; throws std::bad_alloc.
void* reallocate(void* p, std::size_t old_bytes, std::size_t new_bytes);
// p (a block of bytes, or null) given back.
void deallocate(void* p, std::size_t bytes) noexcept;
// Bytes kept for reuse now.
std::size_t held_bytes() noexcept;
// Releases every kept block.
void release_all() noexcept;

// While one is alive on a thread, blocks allocated on that thread read as
// zeros. Fresh pages are left for the kernel to zero when first touched, so a
// producer that writes only its non-zero values never touches the pages it
// leaves at zero; only a kept block, or one from the C allocator, is cleared.
class ZeroFilled {
public:
    ZeroFilled() noexcept;
    ~ZeroFilled();
    ZeroFilled(const ZeroFilled&) = delete;
    ZeroFilled& operator=(const ZeroFilled&) = delete;
};

// While one is alive on a thread, blocks freed on that thread are released,
// not kept: a reader's growing buffers leave nothing behind but its frame.
class NoRetain {
public:
    NoRetain() noexcept;
    ~NoRetain();
    NoRetain(const NoRetain&) = delete;
    NoRetain& operator=(const NoRetain&) = delete;
};

}  // namespace velmor::buffer_pool
