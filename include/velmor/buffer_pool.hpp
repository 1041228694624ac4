#pragma once

#include <cstddef>

namespace velmor::buffer_pool {

// The memory of column buffers. Blocks of kMinBytes or more are page
// mappings of their own; when one is freed it is kept and handed to the next
// request of about its size, resized by remapping (no copy, and pages past
// what was held are only mapped when first written). So an operation that
// runs again after its last result was dropped (a loop, a pipeline over
// chunks) writes into pages that are already there instead of faulting in,
// zeroing and releasing fresh ones: at ten million rows that was more than
// half the cost of a row filter, and at a hundred thousand rows, where the C
// allocator mapped and unmapped every column, two thirds.
//
// What is kept scales with the work: at most the bytes of the blocks in use,
// or kFloorHeldBytes when that is more, so a loop over a frame of gigabytes
// reuses its pages while a process that frees its frames keeps no more than
// the floor. A kept block that no request has taken while kIdleRounds times
// that many bytes were handed out (a few calls' worth of work) is released;
// the clock is the work, not the time, so that a pause between calls costs
// no reuse. When a block to keep does not fit, the oldest kept ones go first.
// Smaller blocks come from the C allocator. Thread-safe.
//
// Fresh blocks of kHugeMinBytes or more start on a 2 MiB boundary, so that
// the kernel's transparent huge pages can back them; where those are left to
// advice, the pool faults in the first kHugeFillBytes of such a block on huge
// pages itself, 2 MiB at a time, as long as each comes fast (see
// buffer_pool.cpp), and the rest on plain pages.
//
// VELMOR_SMALL_POOL_BLOCKS (a fuzzing build) lowers the sizes so that frames
// of a few thousand rows take the mapped paths: fuzzing then runs at hundreds
// of inputs a second instead of one.
#ifdef VELMOR_SMALL_POOL_BLOCKS
inline constexpr std::size_t kMinBytes = std::size_t{4} << 10;
inline constexpr std::size_t kFloorHeldBytes = std::size_t{1} << 20;
inline constexpr std::size_t kHugeMinBytes = std::size_t{2} << 20;
inline constexpr std::size_t kHugeFillBytes = std::size_t{4} << 20;
#else
inline constexpr std::size_t kMinBytes = std::size_t{64} << 10;
inline constexpr std::size_t kFloorHeldBytes = std::size_t{64} << 20;
inline constexpr std::size_t kHugeMinBytes = std::size_t{4} << 20;
inline constexpr std::size_t kHugeFillBytes = std::size_t{64} << 20;
#endif
inline constexpr std::size_t kIdleRounds = 4;

// Under AddressSanitizer a kept block is poisoned until it is handed out
// again. To the sanitizer it is mapped memory like any other, so a read or
// write of a freed block that the pool still holds would pass unseen; poisoned,
// it is reported (use-after-poison).
#if defined(__SANITIZE_ADDRESS__)
#define VELMOR_POISON_KEPT_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMOR_POISON_KEPT_BLOCKS 1
#endif
#endif
#ifdef VELMOR_POISON_KEPT_BLOCKS
inline constexpr bool kPoisonsKeptBlocks = true;
#else
inline constexpr bool kPoisonsKeptBlocks = false;
#endif

// A block of bytes (> 0); throws std::bad_alloc.
void* allocate(std::size_t bytes);
// p (a block of old_bytes, or null) resized to new_bytes (> 0), contents kept
// up to the smaller size, as realloc does; throws std::bad_alloc.
void* reallocate(void* p, std::size_t old_bytes, std::size_t new_bytes);
// p (a block of bytes, or null) given back.
void deallocate(void* p, std::size_t bytes) noexcept;

// Bytes kept for reuse now.
std::size_t held_bytes() noexcept;
// Bytes of the mapped blocks in use now (allocated and not yet given back).
std::size_t live_bytes() noexcept;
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
