#include "velmor/cpu_features.hpp"

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define VELMOR_CPUID 1
#endif

namespace velmor {

namespace {

#if VELMOR_CPUID
// The register state the operating system saves (XCR0); asm, so that no
// target attribute is needed for the instruction.
std::uint64_t saved_state() noexcept {
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (std::uint64_t{hi} << 32) | lo;
}

bool bit(unsigned reg, int n) noexcept { return ((reg >> n) & 1U) != 0; }

X86Features detect() noexcept {
    X86Features f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
    f.pclmul = bit(c, 1);
    f.popcnt = bit(c, 23);
    const bool osxsave = bit(c, 27);
    const bool avx = bit(c, 28);
    const std::uint64_t state = osxsave ? saved_state() : 0;
    const bool ymm = avx && (state & 0x6) == 0x6;           // SSE and AVX state
    const bool zmm = ymm && (state & 0xE0) == 0xE0;         // opmask and both ZMM halves
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
        f.bmi1 = bit(b, 3);
        f.avx2 = ymm && bit(b, 5);
        f.bmi2 = bit(b, 8);
        f.avx512f = zmm && bit(b, 16);
        f.avx512bw = zmm && bit(b, 30);
    }
    if (__get_cpuid(0x80000001, &a, &b, &c, &d) != 0) f.lzcnt = bit(c, 5);
    return f;
}
#else
X86Features detect() noexcept { return {}; }
#endif

}  // namespace

const X86Features& x86_features() noexcept {
    static const X86Features features = detect();
    return features;
}

}  // namespace velmor
