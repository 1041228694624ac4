// Whole-file read: any input either reads or fails with one of the readers'
// runtime_error messages; a read frame is consistent; and where the schema
// scan sees the same rows, it reports the same types, warnings and errors.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "read_case.hpp"
#include "read_checks.hpp"
#include "velmor/csv/csv_reader.hpp"

namespace {

using ReadResult = std::pair<velmor::Frame, std::vector<velmor::BadRow>>;

// The scan reads the same rows as read when nothing narrows or skips them and
// the bad-row policy is one of the three words.
bool scan_comparable(const fuzz::ReadCase& c) {
    const velmor::CsvConfig& cfg = c.config;
    return cfg.has_header && !cfg.skip_rows && !cfg.nrows && !cfg.usecols && !cfg.dtype &&
           (c.policy == "error" || c.policy == "warn" || c.policy == "skip");
}

// Runs the schema scan on the file that read has just used and compares failure, message, columns
// and warnings in that order. It expects a case accepted by scan_comparable; read_error is empty
// when read succeeded.
void compare_with_scan(const fuzz::ReadCase& c, const std::string& path, const std::optional<ReadResult>& read,
                       const std::string& read_error) {
    velmor::CsvConfig cfg = c.config;
    // The scan has to infer from every row, as read does. With a sample of two rows, a column
    // holding 1, 2, x could pass for integers while read sees text.
    cfg.sample_size = std::numeric_limits<std::uint64_t>::max();
    std::optional<std::pair<velmor::SchemaTypes, std::vector<std::string>>> scan;
    std::string scan_error;
    try {
        scan = velmor::CsvReader(cfg).scan_schema(path, c.policy);
    } catch (const std::runtime_error& e) {
        scan_error = e.what();
    }
    // Must precede the dereference of scan below: once both sides agree, a present read result
    // implies a present scan result.
    fuzz::check(scan.has_value() == read.has_value(),
                "read and scan disagree on failing: read '" + read_error + "', scan '" + scan_error + "'");
    if (!read) {
        fuzz::check(scan_error == read_error, "read fails with '" + read_error + "', scan with '" + scan_error + "'");
        return;
    }
    const velmor::Frame& frame = read->first;
    const velmor::SchemaTypes& types = scan->first;
    // Equal counts are needed before the loop uses an index into types to fetch a column of the
    // frame.
    fuzz::check(types.size() == frame.num_cols(), "scan and read see different column counts");
    for (std::size_t i = 0; i < types.size(); ++i) {
        const velmor::Column& col = frame.column(std::uint64_t{i});
        fuzz::check(types[i].first == col.name(), "scan and read name a column differently");
        fuzz::check(types[i].second == std::string(velmor::dtype_name(col.dtype())),
                    "scan says " + types[i].second + " for column " + col.name() + ", read says " +
                        std::string(velmor::dtype_name(col.dtype())));
    }
    // read returns bad rows as data and the scan returns finished text, so the text is rebuilt
    // here. Under error and skip the list stays empty, which requires the scan to give no
    // warnings.
    std::vector<std::string> expected_warnings;
    if (c.policy == "warn") {
        for (const velmor::BadRow& b : read->second) {
            expected_warnings.push_back(velmor::bad_row_message(b.row, b.actual, b.expected));
        }
    }
    fuzz::check(scan->second == expected_warnings, "scan warnings differ from the bad rows of read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so one scratch file serves the whole process and is rewritten for each input.
    static const fuzz::ScratchFile file("read");
    const fuzz::ReadCase c = fuzz::decode_read_case(data, size);
    file.write(c.body);

    std::optional<ReadResult> result;
    std::string error;
    try {
        result = velmor::CsvReader(c.config).read(file.path(), c.policy);
    } catch (const std::runtime_error& e) {
        error = e.what();
        fuzz::check(fuzz::known_read_error(error), "unexpected read error: " + error);
    }

    if (result) {
        const velmor::Frame& frame = result->first;
        const std::vector<velmor::BadRow>& bad = result->second;
        fuzz::check_read_frame(c, frame, fuzz::FrameChecks{}, "read");
        std::uint64_t last_row = 0;
        fuzz::check_bad_rows(c, bad, last_row, "read");
        // A record ends up as a row or as a bad row, not both, so the sum is bounded by the record
        // count.
        fuzz::check(frame.num_rows() + bad.size() <= fuzz::max_records(c.body), "more rows than records");
        // Bad rows use up the limit too: with nrows 3, two good rows and one bad row reach it.
        if (c.config.nrows) fuzz::check(frame.num_rows() + bad.size() <= *c.config.nrows, "nrows exceeded");
        // With usecols the frame can be narrower than the header, so its width would not tell how
        // many fields a record should have.
        if (!c.config.usecols && c.config.has_header) {
            for (const velmor::BadRow& b : bad) {
                fuzz::check(b.expected == frame.num_cols(), "expected field count is not the header width");
            }
        }
    }
    // Also runs after a failed read, where result is empty and the scan must fail with the same
    // message.
    if (scan_comparable(c)) compare_with_scan(c, file.path(), result, error);
    return 0;
}
