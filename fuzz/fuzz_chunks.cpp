// Chunked read with chunk sizes taken from the input: open and every
// next_chunk either work or fail with a reader message; chunks are consistent,
// within their size and nrows, and bad rows come in file order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "fuzz_support.hpp"
#include "read_case.hpp"
#include "read_checks.hpp"
#include "velmor/csv/csv_chunk_reader.hpp"

namespace {

// Failures of the column set-up: on headerless input they come with the first
// chunk, and like a failed open they leave the reader closed.
bool is_setup_error(const std::string& what) {
    return fuzz::starts_with_any(what, {"Column not found", "dtype specified for non-selected column: "});
}

void expect_error(velmor::CsvChunkReader& reader, std::uint64_t size, const std::string& policy,
                  const std::string& message) {
    try {
        (void)reader.next_chunk(size, policy);
    } catch (const std::runtime_error& e) {
        fuzz::check(message.empty() || e.what() == message, "next_chunk failed with '" + std::string(e.what()) +
                                                                "', expected '" + message + "'");
        return;
    }
    fuzz::fail("next_chunk did not fail; expected '" + message + "'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFile file("chunks");
    const fuzz::ReadCase c = fuzz::decode_read_case(data, size);
    file.write(c.body);

    velmor::CsvChunkReader reader(c.config);
    expect_error(reader, 1, c.policy, "CsvChunkReader is not open");
    try {
        reader.open(file.path());
    } catch (const std::runtime_error& e) {
        fuzz::check(fuzz::known_read_error(e.what()), std::string("unexpected open error: ") + e.what());
        expect_error(reader, 1, c.policy, "CsvChunkReader is not open");
        return 0;
    }
    expect_error(reader, 0, c.policy, "chunksize must be greater than 0");

    const fuzz::FrameChecks checks;  // names and text cells well-formed UTF-8, whatever the delimiter

    std::uint64_t consumed = 0;
    std::uint64_t last_bad_row = 0;
    int failures = 0;
    for (std::uint64_t i = 0; i < 100000; ++i) {
        const std::uint64_t chunk_size = c.chunk_size(i);
        std::optional<velmor::CsvChunk> chunk;
        try {
            chunk = reader.next_chunk(chunk_size, c.policy);
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            fuzz::check(fuzz::known_read_error(what), "unexpected next_chunk error: " + what);
            // The reader goes on after a failure; a NUL byte fails the same way for ever.
            if (++failures > 3 || what.find("NUL") != std::string::npos) break;
            if (is_setup_error(what)) {
                expect_error(reader, chunk_size, c.policy, "CsvChunkReader is not open");
                break;
            }
            continue;
        }
        if (!chunk) {
            fuzz::check(!reader.next_chunk(chunk_size, c.policy).has_value(), "a chunk after the end");
            break;
        }
        const velmor::Frame& frame = chunk->first;
        const std::uint64_t rows = frame.num_rows() + chunk->second.size();
        fuzz::check(rows > 0, "an empty chunk before the end");
        fuzz::check(rows <= chunk_size, "chunk larger than asked for");
        fuzz::check_read_frame(c, frame, checks, "chunk");
        fuzz::check_bad_rows(c, chunk->second, last_bad_row, "chunk");
        consumed += rows;
        if (c.config.nrows) fuzz::check(consumed <= *c.config.nrows, "nrows exceeded");
        fuzz::check(consumed <= fuzz::max_records(c.body), "more rows than records");
    }
    reader.close();
    expect_error(reader, 1, c.policy, "CsvChunkReader is not open");
    return 0;
}
