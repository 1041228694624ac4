/*
 * Runs export_batch_stream against scripted sources and reads the result back through the C
 * callbacks of ArrowArrayStream, as a consumer would. Script supplies frames or failures and
 * counts how often it is asked, so the tests can check when the stream pulls as well as what it
 * yields. OwnedStream drains the stream and releases it at scope end. The cases cover skipped
 * empty batches, errors that stick, schema mismatches, a failing or rowless start, and the
 * lifetime of source and batches.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "velmor/arrow/batch_stream.hpp"

using namespace velmor;
using namespace velmor::arrow;
using namespace velmor::testing;

namespace {

// Batches handed out in order; a string in place of a frame is thrown.
struct Script {
    // A string step becomes the message of a std::runtime_error, which the tests then expect back
    // from the stream word for word.
    std::vector<std::variant<Frame, std::string>> steps;
    std::size_t next = 0;
    int pulls = 0;

    // The returned callable holds a pointer to this Script, so the Script must outlive the stream;
    // the tests declare it first for that reason. The position moves on before a step throws, so a
    // further pull would hand out the step after the failure and show up in pulls.
    NextBatch source() {
        return [this]() -> std::optional<FrameExport> {
            ++pulls;
            if (next == steps.size()) return std::nullopt;
            auto& step = steps[next++];
            if (auto* error = std::get_if<std::string>(&step)) throw std::runtime_error(*error);
            return FrameExport::of_frame(std::get<Frame>(step));
        };
    }
};

Frame ints(const std::string& name, std::vector<std::optional<std::int64_t>> values) {
    std::vector<Column> cols;
    cols.push_back(int_column(name, values));
    return Frame(std::move(cols));
}

// Releases the stream on scope exit unless release is null, as it is when nothing was exported.
struct OwnedStream {
    ArrowArrayStream s{};
    ~OwnedStream() {
        if (s.release != nullptr) s.release(&s);
    }
    // Drains the stream, releasing each array before asking for the next. It stops on a nonzero
    // code or on an array whose release is null, which marks the end; code tells the two apart,
    // and lengths read before a failure are still returned.
    std::vector<std::int64_t> next_lengths(int* code) {
        std::vector<std::int64_t> out;
        for (;;) {
            ArrowArray a{};
            *code = s.get_next(&s, &a);
            if (*code != 0 || a.release == nullptr) return out;
            out.push_back(a.length);
            a.release(&a);
        }
    }
};

}  // namespace

TEST(ArrowBatchStream, PassesOverEmptyBatchesAndPullsOnDemand) {
    Script script{{ints("a", {}), ints("a", {1, 2, 3}), ints("a", {}), ints("a", {4, std::nullopt})}};
    OwnedStream stream;
    export_batch_stream(script.source(), nullptr, &stream.s);
    EXPECT_EQ(script.pulls, 2);  // the schema is settled by the first batch with rows
    ArrowSchema schema{};
    ASSERT_EQ(stream.s.get_schema(&stream.s, &schema), 0);
    EXPECT_STREQ(schema.format, "+s");
    ASSERT_EQ(schema.n_children, 1);
    EXPECT_STREQ(schema.children[0]->name, "a");
    EXPECT_STREQ(schema.children[0]->format, "l");
    schema.release(&schema);
    int code = -1;
    EXPECT_EQ(stream.next_lengths(&code), (std::vector<std::int64_t>{3, 2}));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(stream.next_lengths(&code), std::vector<std::int64_t>{});  // the end stays the end
    // Two pulls during export, then the empty third step, the two-row fourth, and one that returns
    // nullopt. The second drain adds none.
    EXPECT_EQ(script.pulls, 5);
    EXPECT_EQ(stream.s.get_last_error(&stream.s), nullptr);
}

TEST(ArrowBatchStream, AFailureEndsTheStreamWithItsMessage) {
    Script script{{ints("a", {1}), std::string("CSV row 9 has 3 fields; expected 2"), ints("a", {2})}};
    OwnedStream stream;
    export_batch_stream(script.source(), nullptr, &stream.s);
    int code = 0;
    EXPECT_EQ(stream.next_lengths(&code), std::vector<std::int64_t>{1});
    EXPECT_EQ(code, EINVAL);
    EXPECT_STREQ(stream.s.get_last_error(&stream.s), "CSV row 9 has 3 fields; expected 2");
    ArrowArray a{};
    EXPECT_EQ(stream.s.get_next(&stream.s, &a), EINVAL);  // failed for good, the source no longer asked
    EXPECT_EQ(a.release, nullptr);
    EXPECT_EQ(script.pulls, 2);
}

// The first batch settles the schema during export, so the mismatch surfaces only from a later
// get_next.
TEST(ArrowBatchStream, ABatchOfOtherTypesOrNamesFails) {
    std::vector<Column> texts;
    texts.push_back(text_column("a", {"x"}));
    Script script{{ints("a", {1}), Frame(std::move(texts))}};
    OwnedStream stream;
    export_batch_stream(script.source(), nullptr, &stream.s);
    int code = 0;
    stream.next_lengths(&code);
    EXPECT_EQ(code, EINVAL);
    EXPECT_STREQ(stream.s.get_last_error(&stream.s),
                 "Column 'a' changed type from int64 to string after the stream's schema was settled");

    Script renamed{{ints("a", {1}), ints("b", {2})}};
    OwnedStream other;
    export_batch_stream(renamed.source(), nullptr, &other.s);
    other.next_lengths(&code);
    EXPECT_STREQ(other.s.get_last_error(&other.s), "A batch of the stream has column 'b' where its schema has 'a'");
}

TEST(ArrowBatchStream, FirstPullFailsTheCallAndNoBatchesGiveAnEmptySchema) {
    // A failure in the first pull is thrown to the caller, and the stream struct stays unfilled.
    Script failing{{std::string("CsvChunkReader is not open")}};
    ArrowArrayStream untouched{};
    expect_error<std::runtime_error>([&] { export_batch_stream(failing.source(), nullptr, &untouched); },
                                     "CsvChunkReader is not open");
    EXPECT_EQ(untouched.release, nullptr);

    Script empty{{ints("a", {})}};
    OwnedStream stream;
    export_batch_stream(empty.source(), nullptr, &stream.s);
    ArrowSchema schema{};
    ASSERT_EQ(stream.s.get_schema(&stream.s, &schema), 0);
    EXPECT_EQ(schema.n_children, 1);  // the columns of the last batch seen
    schema.release(&schema);
    int code = -1;
    EXPECT_TRUE(stream.next_lengths(&code).empty());
    EXPECT_EQ(code, 0);
}

TEST(ArrowBatchStream, ReleaseDropsTheSourceAndBatchesOutliveTheStream) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    auto frame = std::make_shared<Frame>(ints("a", {5, 6}));
    bool given = false;
    ArrowArrayStream s{};
    // The closure now holds the only strong reference to alive, so watch expires exactly when the
    // stream destroys its source.
    export_batch_stream([alive = std::move(alive), frame, given]() mutable -> std::optional<FrameExport> {
        if (std::exchange(given, true)) return std::nullopt;
        return FrameExport::of_frame(*frame);
    }, nullptr, &s);
    ArrowArray batch{};
    ASSERT_EQ(s.get_next(&s, &batch), 0);
    frame.reset();
    s.release(&s);
    EXPECT_EQ(s.release, nullptr);
    EXPECT_TRUE(watch.expired());
    // Both the test's frame and the source are gone here, so the batch itself must keep the values
    // alive. Buffer 0 of a primitive array is the validity bitmap, buffer 1 the values.
    const auto* values = static_cast<const std::int64_t*>(batch.children[0]->buffers[1]);
    EXPECT_EQ(values[0] + values[1], 11);
    batch.release(&batch);
}
