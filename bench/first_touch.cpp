// The cost of writing fresh memory once, by how the block is mapped: the
// figure behind the buffer pool's layout of large fresh blocks.
//
//   first_touch MODE MIB  ->  one JSON line: cpu, user, sys, wall (s), minor faults, huge (AnonHugePages kB gained)
//
// MODE: plain (4 KiB pages, faulted in on first write), populate (the same,
// faulted in up front by MADV_POPULATE_WRITE), huge (2 MiB-aligned and
// MADV_HUGEPAGE, faulted in on first write). Run it in a fresh process per
// sample: a block that was mapped and freed before in the same process
// may come back already backed.
//
// Stand-alone on purpose: g++ -O2 -std=c++20 first_touch.cpp -o first_touch

#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

long anon_huge_kb() {
    FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "AnonHugePages: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

void* map_aligned(std::size_t bytes) {
    void* raw = mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHuge - 1) & ~(kHuge - 1);
    if (aligned != start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + bytes + kHuge;
    if (end != aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    return reinterpret_cast<void*>(aligned);
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: first_touch plain|populate|huge MIB\n");
        return 2;
    }
    const char* mode = argv[1];
    const std::size_t bytes = std::strtoull(argv[2], nullptr, 10) << 20;
    const long huge_before = anon_huge_kb();
    rusage r0{};
    getrusage(RUSAGE_SELF, &r0);
    const auto w0 = std::chrono::steady_clock::now();

    void* p = nullptr;
    if (std::strcmp(mode, "huge") == 0) {
        p = map_aligned(bytes);
        if (p != nullptr) madvise(p, bytes, MADV_HUGEPAGE);
    } else {
        p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) p = nullptr;
        if (p != nullptr && std::strcmp(mode, "populate") == 0) madvise(p, bytes, MADV_POPULATE_WRITE);
    }
    if (p == nullptr) return 1;
    // A producer's write: every 8-byte value once, in order.
    auto* v = static_cast<std::uint64_t*>(p);
    const std::size_t n = bytes / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < n; ++i) v[i] = i * 0x9E3779B97F4A7C15u;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; i += 512) sum += v[i];

    const auto w1 = std::chrono::steady_clock::now();
    rusage r1{};
    getrusage(RUSAGE_SELF, &r1);
    const double user = seconds(r1.ru_utime) - seconds(r0.ru_utime);
    const double sys = seconds(r1.ru_stime) - seconds(r0.ru_stime);
    std::printf(
        "{\"mode\": \"%s\", \"mib\": %zu, \"cpu\": %.6f, \"user\": %.6f, \"sys\": %.6f, \"wall\": %.6f, "
        "\"faults\": %ld, \"huge_kb\": %ld, \"check\": %llu}\n",
        mode, bytes >> 20, user + sys, user, sys, std::chrono::duration<double>(w1 - w0).count(),
        r1.ru_minflt - r0.ru_minflt, anon_huge_kb() - huge_before, static_cast<unsigned long long>(sum & 1));
    return 0;
}
