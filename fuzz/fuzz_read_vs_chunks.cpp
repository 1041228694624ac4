// Whole-file read against chunked read of the same input, wherever the two
// must agree:
// - one chunk covering the whole file: same columns, types, values, bad rows;
// - any chunk sizes when every selected column has a dtype hint, so neither
//   reader infers anything;
// - without skip_rows, which the two readers count differently.
// Where they may differ by design the case is left alone: a chunk whose types
// locked may reject a value that the whole file reads as null ("Type
// mismatch"); the whole-file read infers (and so UTF-8-checks) unselected
// columns; with nrows it reads one record past the last row, which may be
// broken.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "read_case.hpp"
#include "velmor/csv/csv_chunk_reader.hpp"
#include "velmor/csv/csv_reader.hpp"

namespace {

using velmor::BadRow;
using velmor::Frame;

struct Outcome {
    bool ok = false;
    std::string error;
    std::vector<Frame> chunks;  // the whole-file read gives one
    std::vector<BadRow> bad;
};

Outcome read_whole(const fuzz::ReadCase& c, const std::string& path) {
    Outcome out;
    try {
        auto [frame, bad] = velmor::CsvReader(c.config).read(path, c.policy);
        out.chunks.push_back(std::move(frame));
        out.bad = std::move(bad);
        out.ok = true;
    } catch (const std::runtime_error& e) {
        out.error = e.what();
    }
    return out;
}

Outcome read_chunks(const fuzz::ReadCase& c, const std::string& path, bool one_chunk) {
    Outcome out;
    try {
        velmor::CsvChunkReader reader(c.config);
        reader.open(path);
        for (std::uint64_t i = 0;; ++i) {
            auto chunk = reader.next_chunk(one_chunk ? c.body.size() + 1 : c.chunk_size(i), c.policy);
            if (!chunk) break;
            out.chunks.push_back(std::move(chunk->first));
            out.bad.insert(out.bad.end(), chunk->second.begin(), chunk->second.end());
        }
        out.ok = true;
    } catch (const std::runtime_error& e) {
        out.error = e.what();
    }
    return out;
}

bool is_header_error(const std::string& m) {
    return fuzz::starts_with_any(m, {"CSV header contains an empty column name", "Duplicate column name",
                                     "Column not found: "});
}

bool is_dtype_error(const std::string& m) {
    return fuzz::starts_with_any(m, {"Column not found in dtype mapping: ", "dtype specified for non-selected column: "});
}

// Every selected column carries a dtype hint: judged from the columns a
// successful read returned, since the names the input guessed may be wrong.
bool all_selected_forced(const fuzz::ReadCase& c, const Outcome& whole, const Outcome& chunked) {
    if (!c.config.dtype) return false;
    const Outcome& o = whole.ok ? whole : chunked;
    if (!o.ok) return false;
    bool any = false;
    for (const Frame& f : o.chunks) {
        for (const std::string& n : f.column_names()) {
            if (c.config.dtype->count(n) == 0) return false;
            any = true;
        }
    }
    return any;
}

void compare_success(const Outcome& whole, const Outcome& chunked) {
    const Frame& w = whole.chunks.front();
    fuzz::check(whole.bad.size() == chunked.bad.size(), "whole and chunked report different numbers of bad rows");
    for (std::size_t i = 0; i < whole.bad.size(); ++i) {
        const BadRow& a = whole.bad[i];
        const BadRow& b = chunked.bad[i];
        fuzz::check(a.row == b.row && a.expected == b.expected && a.actual == b.actual,
                    "bad row " + std::to_string(i) + " differs: row " + std::to_string(a.row) + " vs " +
                        std::to_string(b.row));
    }
    std::uint64_t row = 0;
    for (const Frame& f : chunked.chunks) {
        if (f.num_cols() == 0 && f.num_rows() == 0) continue;  // bad rows only, names not known yet
        fuzz::check(f.num_cols() == w.num_cols(), "chunk has " + std::to_string(f.num_cols()) +
                                                      " columns, whole file " + std::to_string(w.num_cols()));
        for (std::uint64_t j = 0; j < w.num_cols(); ++j) {
            const velmor::Column& a = w.column(j);
            const velmor::Column& b = f.column(j);
            fuzz::check(a.name() == b.name(), "column " + std::to_string(j) + " named differently");
            fuzz::check(a.dtype() == b.dtype(), "column " + a.name() + " is " +
                                                    std::string(velmor::dtype_name(a.dtype())) + " whole, " +
                                                    std::string(velmor::dtype_name(b.dtype())) + " chunked");
            for (std::uint64_t r = 0; r < f.num_rows(); ++r) {
                fuzz::check(row + r < w.num_rows(), "chunks hold more rows than the whole file");
                const velmor::CellValue x = fuzz::cell(a, row + r);
                const velmor::CellValue y = fuzz::cell(b, r);
                fuzz::check(fuzz::same_cell(x, y), "row " + std::to_string(row + r) + " column " + a.name() +
                                                       ": whole " + fuzz::describe_cell(x) + ", chunked " +
                                                       fuzz::describe_cell(y));
            }
        }
        row += f.num_rows();
    }
    if (w.num_cols() > 0) fuzz::check(row == w.num_rows(), "chunks hold fewer rows than the whole file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFile file("compare");
    const fuzz::ReadCase c = fuzz::decode_read_case(data, size);
    if (c.config.skip_rows) return 0;  // counted before the header by one reader, after it by the other
    file.write(c.body);

    const bool one_chunk = c.chunk_control == 0 || !c.forced_all_selected;
    const Outcome whole = read_whole(c, file.path());
    const Outcome chunked = read_chunks(c, file.path(), one_chunk);
    if (!one_chunk && !all_selected_forced(c, whole, chunked)) return 0;

    // Intended: a chunk whose types locked rejects what the whole file reads as null.
    if (!chunked.ok && chunked.error.rfind("Type mismatch in chunk", 0) == 0) return 0;
    if (!whole.ok && chunked.ok) {
        const std::string& m = whole.error;
        // Intended: with nrows the whole-file read reads one record past the
        // last row, and it infers (so UTF-8-checks) columns usecols leaves out.
        if (c.config.nrows && fuzz::starts_with_any(m, {"CSV input contains NUL", "Unterminated quoted field"})) return 0;
        if (c.config.usecols && m == "Invalid UTF-8 sequence encountered") return 0;
        fuzz::fail("whole-file read fails with '" + m + "', chunked read succeeds");
    }
    if (whole.ok && !chunked.ok) fuzz::fail("chunked read fails with '" + chunked.error + "', whole-file read succeeds");
    if (!whole.ok) {
        // The header is taken and decoded the same way by both readers, so a
        // header or dtype failure is the same failure.
        if (c.config.has_header) {
            if (is_header_error(whole.error)) {
                fuzz::check(whole.error == chunked.error, "whole-file read fails with '" + whole.error +
                                                              "', chunked with '" + chunked.error + "'");
            }
            if (is_dtype_error(whole.error)) {
                fuzz::check(is_dtype_error(chunked.error), "whole-file read fails with '" + whole.error +
                                                               "', chunked with '" + chunked.error + "'");
            }
        }
        return 0;
    }
    compare_success(whole, chunked);
    return 0;
}
