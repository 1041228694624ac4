#include <gtest/gtest.h>

#include "velmor/cpu_features.hpp"

// GCC's own detection (libgcc) is the reference where it is known to work.
TEST(CpuFeatures, AgreeWithTheCompilersDetection) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    const velmor::X86Features& f = velmor::x86_features();
    __builtin_cpu_init();
    EXPECT_EQ(f.popcnt, __builtin_cpu_supports("popcnt") != 0);
    EXPECT_EQ(f.pclmul, __builtin_cpu_supports("pclmul") != 0);
    EXPECT_EQ(f.bmi1, __builtin_cpu_supports("bmi") != 0);
    EXPECT_EQ(f.bmi2, __builtin_cpu_supports("bmi2") != 0);
    EXPECT_EQ(f.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(f.avx512f, __builtin_cpu_supports("avx512f") != 0);
    EXPECT_EQ(f.avx512bw, __builtin_cpu_supports("avx512bw") != 0);
    // Every AVX2 processor has these; a detection that lost them would leave
    // the scanner on its slow path.
    if (f.avx2) {
        EXPECT_TRUE(f.bmi1 && f.lzcnt && f.popcnt);
    }
#else
    GTEST_SKIP() << "no reference detection on this compiler or processor";
#endif
}
