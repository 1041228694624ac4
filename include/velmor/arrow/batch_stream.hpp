#pragma once

#include <functional>
#include <optional>

#include "velmor/arrow/c_abi.hpp"
#include "velmor/arrow/frame_export.hpp"

namespace velmor::arrow {

// The next batch of a stream, or nothing at its end. It may throw; the
// stream then fails with the error's message.
using NextBatch = std::function<std::optional<FrameExport>()>;

// Fills out with a stream of record batches (struct arrays) pulled from next
// on demand. Batches without rows are passed over. The schema is settled
// here, by pulling batches until one has rows (or the input ends: then the
// last batch's columns, or none): a later batch whose column names or types
// differ from it ends the stream with an error, as does any error of next.
// requested asks for a layout as in layout_for(); the layout chosen for the
// first batch holds for all. Errors of the first pull are thrown here, and
// out is left untouched.
void export_batch_stream(NextBatch next, const ArrowSchema* requested, ArrowArrayStream* out);

}  // namespace velmor::arrow
