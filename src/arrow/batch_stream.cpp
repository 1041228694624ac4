/*
 * Serves a pull source of batches as an Arrow C stream whose schema is fixed before the consumer
 * asks for anything. export_batch_stream pulls until a batch with rows turns up, takes names,
 * types and text widths from it and parks it in the StreamState behind private_data. get_next
 * hands out the parked batch first, then pulls further ones and checks them against that schema. A
 * failure in get_next ends the stream and leaves its text for get_last_error; release_stream
 * deletes the state.
 */
#include "velmor/arrow/batch_stream.hpp"

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "velmor/arrow/c_export.hpp"

namespace velmor::arrow {

namespace {

struct StreamState {
    NextBatch next;
    FrameExport schema;                  // the names and types every batch has
    std::optional<FrameExport> pending;  // pulled while the schema was settled
    ExportLayout layout;
    std::string last_error;
    int failed = 0;  // the errno of the failure that ended the stream
    bool ended = false;
};

StreamState& state_of(ArrowArrayStream* stream) { return *static_cast<StreamState*>(stream->private_data); }

// The next batch with rows, or nothing at the end.
std::optional<FrameExport> pull_rows(const NextBatch& next) {
    for (;;) {
        // Empty batches are dropped here, before check_matches could see them, so their columns
        // are not compared with the schema.
        std::optional<FrameExport> batch = next();
        if (!batch || batch->num_rows() != 0) return batch;
    }
}

void check_matches(const FrameExport& schema, const FrameExport& batch, const ExportLayout& layout) {
    const auto& want = schema.columns();
    const auto& have = batch.columns();
    if (want.size() != have.size()) {
        throw std::invalid_argument("A batch of the stream has " + std::to_string(have.size()) +
                                    " columns; its schema has " + std::to_string(want.size()));
    }
    for (std::size_t i = 0; i < want.size(); ++i) {
        const ExportedColumn& w = *want[i];
        const ExportedColumn& h = *have[i];
        if (w.name != h.name) {
            throw std::invalid_argument("A batch of the stream has column '" + h.name + "' where its schema has '" +
                                        w.name + "'");
        }
        if (w.dtype != h.dtype) {
            throw std::invalid_argument("Column '" + w.name + "' changed type from " + std::string(dtype_name(w.dtype)) +
                                        " to " + std::string(dtype_name(h.dtype)) +
                                        " after the stream's schema was settled");
        }
        // The offset width was chosen once, from the batch that settled the schema. A later,
        // larger batch has to be refused, since 32-bit offsets cannot go past 2147483647.
        if (layout.narrow(i) && !fits_narrow_offsets(h)) {
            throw std::invalid_argument("Column '" + w.name +
                                        "' of a batch holds too many bytes of text for the string type requested");
        }
    }
}

// Runs f; a failure becomes the stream's error and its errno.
template <class F>
int guarded(ArrowArrayStream* stream, F f) {
    StreamState& s = state_of(stream);
    // A failure is final: later calls return the same errno without running f, so the source is
    // not pulled again.
    if (s.failed != 0) return s.failed;
    try {
        f(s);
        return 0;
    } catch (const std::bad_alloc&) {
        s.last_error = "Out of memory";
        s.failed = ENOMEM;
    } catch (const std::exception& e) {
        s.last_error = e.what();
        s.failed = EINVAL;
    } catch (...) {
        s.last_error = "Unknown error";
        s.failed = EINVAL;
    }
    return s.failed;
}

int get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    // A failed schema export is no failure of the stream.
    StreamState& s = state_of(stream);
    try {
        export_struct_schema(s.schema, s.layout, out);
        return 0;
    } catch (const std::bad_alloc&) {
        s.last_error = "Out of memory";
        return ENOMEM;
    }
}

int get_next(ArrowArrayStream* stream, ArrowArray* out) {
    return guarded(stream, [out](StreamState& s) {
        // The parked batch needs no check because the schema was copied from it. The exchange
        // empties pending, so it goes out once.
        std::optional<FrameExport> batch = std::exchange(s.pending, std::nullopt);
        // next is cleared when ended is set, so ended must be tested before pull_rows calls it.
        if (!batch && !s.ended) {
            batch = pull_rows(s.next);
            if (batch) check_matches(s.schema, *batch, s.layout);
        }
        if (!batch) {
            // The end: stop asking, and drop the source now rather than at release.
            s.ended = true;
            s.next = nullptr;
            *out = ArrowArray{};
            return;
        }
        export_struct_array(*batch, s.layout, out);
    });
}

// The pointer leads into the state's own string, so it lasts until a later failure rewrites the
// text or the stream is released.
const char* get_last_error(ArrowArrayStream* stream) {
    const StreamState& s = state_of(stream);
    return s.last_error.empty() ? nullptr : s.last_error.c_str();
}

void release_stream(ArrowArrayStream* stream) {
    // A null release marks a stream already released, which makes a second call do nothing.
    if (stream == nullptr || stream->release == nullptr) return;
    delete static_cast<StreamState*>(stream->private_data);
    stream->release = nullptr;
    stream->private_data = nullptr;
}

}  // namespace

// With batches of 0, 0 and 5 rows, the third settles the schema and becomes pending. Whatever the
// source throws here goes to the caller, with out still unwritten.
void export_batch_stream(NextBatch next, const ArrowSchema* requested, ArrowArrayStream* out) {
    auto state = std::make_unique<StreamState>();
    state->next = std::move(next);
    std::optional<FrameExport> first;
    FrameExport last;
    for (;;) {
        std::optional<FrameExport> batch = state->next();
        if (!batch) break;
        // Kept so that a stream of empty batches alone still reports their columns. The copy must
        // come before the move below empties batch.
        last = *batch;
        if (batch->num_rows() != 0) {
            first = std::move(batch);
            break;
        }
    }
    state->schema = first ? *first : last;
    state->layout = layout_for(state->schema, requested, true);
    if (first) {
        state->pending = std::move(first);
    } else {
        state->ended = true;
        state->next = nullptr;
    }
    *out = ArrowArrayStream{&get_schema, &get_next, &get_last_error, &release_stream, state.release()};
}

}  // namespace velmor::arrow
