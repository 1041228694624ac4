#pragma once

#include <cstddef>
#include <cstdint>

namespace velmor::structural {

// Instruction sets the scan can use, chosen once per process (AVX2 when the
// processor has it, else AVX-512, else SSE2); tests force each level they can run.
enum class Isa : unsigned char { Portable, Sse2, Avx2, Avx512 };

Isa best_isa() noexcept;
Isa active_isa() noexcept;
// Forces a level for tests; a level the processor lacks falls back to the best.
void force_isa(Isa isa) noexcept;

// Index entries: the position of a field end outside quotes (a delimiter or a
// record terminator), with kRecordEnd set when it ends the record. The LF of a
// CR LF pair gets no entry: the record ends at its CR.
inline constexpr std::uint32_t kRecordEnd = 0x80000000u;
inline constexpr std::uint32_t kPositionMask = 0x7FFFFFFFu;
// Entries the scan may write past the last one it keeps.
inline constexpr std::size_t kSlack = 16;

// Continuation bytes a word owes to sequences begun in the word before: bit 0
// (and bit 1 of second) of the next word.
struct Utf8Carry {
    std::uint64_t first = 0;     // a first continuation is due
    std::uint64_t second = 0;    // a second continuation is due
    std::uint64_t after_e0 = 0;  // the byte after an E0 (must be A0..BF)
    std::uint64_t after_ed = 0;  // the byte after an ED (must be 80..9F)
};

// What the scan carries from one 64-byte word to the next. A fresh state is a
// record start outside quotes.
struct ScanState {
    std::uint64_t inside = 0;       // all ones while inside a quoted section
    std::uint64_t field_start = 1;  // bit 0: the next byte starts a field
    std::uint64_t after_close = 0;  // bit 0: the previous byte closed a quoted section
    std::uint64_t after_cr = 0;     // bit 0: the previous byte was a CR
    std::uint64_t lines = 0;        // physical line terminators scanned (CR LF counts once)
    bool any_high = false;          // a byte of 0x80 or above was scanned
    // Every byte scanned is ASCII or part of a well-formed UTF-8 sequence of
    // two or three bytes (false: not known), and what the next word owes the
    // sequences that the last one began.
    bool simple_utf8 = true;
    Utf8Carry utf8_carry;
};

enum class Stop : unsigned char {
    End,        // every byte up to the end was scanned
    Irregular,  // a quote the masks cannot settle (not at a field start, or text after a closing quote)
    Nul,        // a NUL byte
};

struct ScanResult {
    std::size_t position;  // where the scan stopped; bytes before it are indexed
    Stop stop;
};

// Scans data[from, to) in 64-byte words, appending one entry per field end to
// out (room for one entry per byte plus kSlack). Without final, only whole words
// are scanned and up to 63 bytes at the end wait for more input. Positions are
// offsets from data and must stay below 2^31. The delimiter must not be a
// quote, CR, LF or NUL (those take the general path).
ScanResult scan(const char* data, std::size_t from, std::size_t to, bool final, char delimiter, ScanState& state,
                std::uint32_t*& out) noexcept;

}  // namespace velmor::structural
