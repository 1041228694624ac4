/*
 * Turns a broken expectation into a process abort, which libFuzzer reports as a crash, so targets
 * state their rules as plain check calls. ScratchFile supplies the path through which bytes travel
 * between a target and file-based code. The cell helpers work on one variant type: cell folds a
 * column's null flag into it, same_cell compares two such values strictly, and describe_cell words
 * them for failure messages.
 */
#pragma once
// Helpers shared by the fuzz targets: checks that abort with a message, a
// scratch file per process, an independent UTF-8 validator, and frame
// comparison. Nothing here calls the code under test except to read frames.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "velmor/frame.hpp"

namespace fuzz {

// Abort runs no destructors, so a live ScratchFile leaves its file on disk after a failed check.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "\n*** fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The message is built before the call even when ok is true, so its expressions must be valid on
// the passing path too.
inline void check(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

// One file per process and tag, in memory-backed storage when there is some.
class ScratchFile {
public:
    explicit ScratchFile(const char* tag) {
        std::string dir = "/tmp";
        // An empty TMPDIR counts as unset; a non-empty one wins over /dev/shm without a test that
        // it is writable.
        if (const char* env = std::getenv("TMPDIR"); env != nullptr && *env != '\0') {
            dir = env;
        } else if (::access("/dev/shm", W_OK) == 0) {
            dir = "/dev/shm";
        }
        // The pid keeps parallel processes apart, but two live objects with the same tag in one
        // process share a path, and the first destroyed removes the file.
        path_ = dir + "/velmor-fuzz-" + std::to_string(::getpid()) + "-" + tag + ".csv";
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    // A copy would name the same file, and whichever object died first would delete it under the
    // other.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const noexcept { return path_; }

    void write(std::string_view bytes) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing first flushes the buffer, so the check below also sees errors that surface only
        // then.
        out.close();
        check(out.good(), "could not write the scratch file " + path_);
    }

    std::string contents() const {
        // A file that cannot be opened yields an empty string, just like an empty file.
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

// Well-formed UTF-8 after the Unicode Standard's table of byte sequences.
inline bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    // The bounds test comes first, so a sequence cut off by the end of the input yields false
    // instead of reading past it.
    auto in = [&](std::size_t k, unsigned lo, unsigned hi) { return i + k < n && p[i + k] >= lo && p[i + k] <= hi; };
    while (i < n) {
        const unsigned c = p[i];
        std::size_t len = 0;
        if (c <= 0x7F) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = in(1, 0x80, 0xBF) ? 2 : 0;
        } else if (c == 0xE0) {
            // A second byte below A0 would encode a value under U+0800, which fits in two bytes.
            len = in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            len = in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        } else if (c == 0xED) {
            // The 9F limit shuts out surrogates: ED A0 80 would be U+D800.
            len = in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
        } else if (c == 0xF0) {
            // Starting at 90 rejects overlong forms of values under U+10000.
            len = in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        } else if (c >= 0xF1 && c <= 0xF3) {
            len = in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        } else if (c == 0xF4) {
            // F4 8F BF BF is U+10FFFF, the last code point.
            len = in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        }
        // Lead bytes 80 to C1 and F5 to FF match no branch and also arrive here with zero.
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// s without its ill-formed bytes: what a frame built from Python would hold.
inline std::string utf8_only(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        bool took = false;
        // A window may hold several characters: for "abc" followed by FF, length 4 fails and
        // length 3 takes "abc".
        for (std::size_t len = 4; len >= 1; --len) {
            if (i + len <= s.size() && valid_utf8(s.substr(i, len))) {
                out.append(s.substr(i, len));
                i += len;
                took = true;
                break;
            }
        }
        // Only one byte is dropped, so E2 41 loses E2 and keeps the "A".
        if (!took) ++i;
    }
    return out;
}

inline bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view p : prefixes) {
        // substr clamps to the text's length, so a text shorter than the prefix simply fails to
        // match.
        if (text.substr(0, p.size()) == p) return true;
    }
    return false;
}

// Every failure text the CSV readers may give.
inline bool known_read_error(std::string_view what) {
    // Only the beginning is compared, so row numbers and column names may follow freely.
    return starts_with_any(what, {"Cannot open file: ", "CSV row ", "Invalid UTF-8 sequence encountered",
                                  "CSV input contains NUL bytes and appears to be binary or corrupted",
                                  "Unterminated quoted field starting at line ",
                                  "CSV header contains an empty column name", "Duplicate column name: ",
                                  "Duplicate column name after trimming whitespace: \"", "Column not found: ",
                                  "Column not found in dtype mapping: ", "dtype specified for non-selected column: ",
                                  "CsvReadError: Invalid token '", "Type mismatch in chunk for column '",
                                  "CsvChunkReader is not open", "chunksize must be greater than 0"});
}

inline bool same_double(double a, double b) {
    // NaNs match when their signs agree, whatever their payload.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    // Comparing bytes keeps 0.0 and -0.0 apart, which == would not.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool same_cell(const velmor::CellValue& a, const velmor::CellValue& b) {
    // Integer 5 and double 5.0 differ here; equal indexes also keep std::get below from throwing.
    if (a.index() != b.index()) return false;
    if (const auto* x = std::get_if<double>(&a)) return same_double(*x, std::get<double>(b));
    return a == b;
}

inline std::string describe_cell(const velmor::CellValue& v) {
    // The case numbers follow the order of CellValue's alternatives and must change with it.
    switch (v.index()) {
        case 0: return "null";
        case 1: return "'" + std::get<std::string>(v) + "'";
        case 2: return std::to_string(std::get<std::int64_t>(v));
        case 3: {
            char buf[64];
            // Seventeen significant digits tell any two finite doubles apart; 0.1 prints as
            // 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", std::get<double>(v));
            return buf;
        }
        default: return std::get<bool>(v) ? "true" : "false";
    }
}

// The cell as a value, null included, read through the public accessors.
inline velmor::CellValue cell(const velmor::Column& column, std::uint64_t row) {
    if (column.is_null(row)) return std::monostate{};
    return column.at(row);
}

// Frame shape and storage agree with each other.
inline void check_frame_consistent(const velmor::Frame& frame, const char* where) {
    // A frame without columns passes, whatever its row count.
    for (const velmor::Column& c : frame.columns()) {
        check(c.size() == frame.num_rows(), std::string(where) + ": column '" + c.name() + "' has " +
                                                 std::to_string(c.size()) + " rows, frame " +
                                                 std::to_string(frame.num_rows()));
        c.assert_type_consistency();
        // The alternative held by the column's storage must be the one its dtype maps to.
        check(c.data().index() == velmor::storage_index_for(c.dtype()), std::string(where) + ": storage of '" +
                                                                             c.name() + "' does not match its type");
    }
}

}  // namespace fuzz
