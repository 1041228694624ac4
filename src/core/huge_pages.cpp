/*
 * Asks Linux to back the whole 2 MiB blocks inside a memory range with huge pages; elsewhere it
 * does nothing.
 */
#include "velmor/huge_pages.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velmor {

void advise_huge_pages(const void* p, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    // Start rounds up and end rounds down, keeping neighbouring memory out: 4 MiB from address 3
    // MiB gives 4 to 6 MiB.
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(huge - 1);
    // A refusal only leaves the small pages in place.
    if (last > first) static_cast<void>(madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
#else
    static_cast<void>(p);
    static_cast<void>(bytes);
#endif
}

}  // namespace velmor
