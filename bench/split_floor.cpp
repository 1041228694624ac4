// A floor for whole-file CSV reading: 1 MiB read() calls and a 16-byte scan
// that only finds field and record boundaries; no values are parsed or stored.
// A reader cannot be cheaper than this, so velmor/floor says what is left.
//
//   split_floor FILE  ->  one JSON line: fields, records, bytes, cpu, wall, peak_rss
//
// Stand-alone on purpose: g++ -O2 -std=c++20 split_floor.cpp -o split_floor

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kChunk = size_t{1} << 20;

struct State {
    bool in_quotes = false;
    uint64_t fields = 0;
    uint64_t records = 0;
    uint64_t checksum = 0;  // sum of boundary offsets, so each boundary's position is really produced
};

// One boundary candidate at absolute offset pos.
inline void visit(State& s, char c, uint64_t pos) {
    if (c == '"') {
        s.in_quotes = !s.in_quotes;  // a doubled quote toggles twice: no change
    } else if (!s.in_quotes) {
        ++s.fields;
        s.records += c == '\n';
        s.checksum += pos;
    }
}

void scan(State& s, const char* p, size_t n, uint64_t base) {
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i quote = _mm_set1_epi8('"');
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, lf)),
                                         _mm_cmpeq_epi8(v, quote));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (mask != 0) {
            const int bit = __builtin_ctz(mask);
            mask &= mask - 1;
            visit(s, p[i + bit], base + i + bit);
        }
    }
    for (; i < n; ++i) {
        const char c = p[i];
        if (c == ',' || c == '\n' || c == '"') visit(s, c, base + i);
    }
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// VmHWM rather than ru_maxrss: Linux carries ru_maxrss over from the parent across exec.
long long peak_rss_bytes() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atoll(line + 6);
    }
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    auto* buf = static_cast<char*>(std::aligned_alloc(64, kChunk));
    State s;
    uint64_t total = 0;
    char last = '\n';
    for (;;) {
        const ssize_t got = read(fd, buf, kChunk);
        if (got < 0) {
            std::perror("read");
            return 1;
        }
        if (got == 0) break;
        scan(s, buf, static_cast<size_t>(got), total);
        total += static_cast<uint64_t>(got);
        last = buf[got - 1];
    }
    close(fd);
    std::free(buf);
    if (last != '\n') {  // a last record without its line end
        ++s.fields;
        ++s.records;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf(
        "{\"fields\": %llu, \"records\": %llu, \"bytes\": %llu, \"checksum\": %llu, \"in_quotes_at_end\": %s, "
        "\"cpu\": %.6f, \"sys\": %.6f, \"wall\": %.6f, \"peak_rss\": %lld}\n",
        static_cast<unsigned long long>(s.fields), static_cast<unsigned long long>(s.records),
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(s.checksum),
        s.in_quotes ? "true" : "false", seconds(ru.ru_utime) + seconds(ru.ru_stime),
        seconds(ru.ru_stime), wall, peak_rss_bytes());
    return 0;
}
