#pragma once

namespace velmor {

// The x86-64 extensions that both the processor and the operating system
// (which must save the wider registers) support; all false elsewhere. Read
// from cpuid directly: a compiler's __builtin_cpu_supports depends on its
// runtime library, and one cross toolchain's answers false to everything.
struct X86Features {
    bool popcnt = false;
    bool pclmul = false;
    bool lzcnt = false;
    bool bmi1 = false;
    bool bmi2 = false;
    bool avx2 = false;
    bool avx512f = false;
    bool avx512bw = false;
};

// Detected once.
const X86Features& x86_features() noexcept;

}  // namespace velmor
