// Operations on frames built from the input, chained: each step applies one
// operation with arguments taken from the input to the result of the last
// step that succeeded. Every failure must be one of the documented errors;
// the input frame of every step stays as it was; results are consistent and
// keep the documented shape.
//
// Option bytes after the frame's (see frame_case.hpp): 5-14 five pairs of
// (operation, argument byte), 15 picks the extra values.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fuzz_support.hpp"
#include "frame_case.hpp"
#include "velmor/ops/cast.hpp"
#include "velmor/ops/duplicates.hpp"
#include "velmor/ops/encoding.hpp"
#include "velmor/ops/null_handling.hpp"
#include "velmor/ops/numeric.hpp"
#include "velmor/ops/row_selection.hpp"
#include "velmor/ops/text_cleaning.hpp"

namespace {

using velmor::CellValue;
using velmor::DType;
using velmor::Frame;

// Each entry is matched as the start of a message, which is why many stop at an opening quote or a
// colon, just before the column name or value. An operation that gains a new error text needs an
// entry here, or its first appearance ends the run as an unexpected failure.
bool documented_error(const std::string& m) {
    return fuzz::starts_with_any(
        m, {"drop_nulls subset cannot be empty", "Column not found: ",
            "Fill value is incompatible with target column type",
            "Non-finite numeric fill values are not permitted for float columns.",
            "Lossy or non-finite numeric fill values are not permitted for integer columns.",
            "drop_duplicates subset cannot be empty", "keep must be 'first', 'last', or 'none'",
            "case must be 'lower', 'upper', or 'title'", "Unknown target dtype for column '", "Cannot cast column '",
            "lower must be a finite integral value within int64 range.",
            "upper must be a finite integral value within int64 range.",
            "safe_divide_columns native path requires INT64 or FLOAT64 columns", "encode_one_hot_native: column '",
            "encode_ordinal_native: column '", "encode_categorical: generated column name '",
            "encode_ordinal_native: no ordinal mapping provided for column '", "encode_ordinal_native: value '",
            "Row start index out of range"});
}

// Every cell of a frame, read through the public accessors.
struct Snapshot {
    std::vector<std::string> names;
    std::vector<DType> types;
    std::vector<std::vector<CellValue>> cells;
    // Kept apart from the cells because a frame without columns has no cell vector from which a
    // row count could be taken.
    std::uint64_t rows = 0;

    // Copies names, types and values out, so the snapshot stays valid for comparison whatever
    // happens to the frame afterwards.
    explicit Snapshot(const Frame& f) : rows(f.num_rows()) {
        for (const velmor::Column& c : f.columns()) {
            names.push_back(c.name());
            types.push_back(c.dtype());
            std::vector<CellValue> col;
            for (std::uint64_t r = 0; r < c.size(); ++r) col.push_back(fuzz::cell(c, r));
            cells.push_back(std::move(col));
        }
    }

    // Takes a second snapshot and compares the two. The shape goes first because the loops index
    // the new cells with the bounds of the old ones.
    void expect_same(const Frame& f, const char* op) const {
        const Snapshot now(f);
        fuzz::check(now.rows == rows && now.names == names && now.types == types,
                    std::string(op) + " changed the shape of its input");
        for (std::size_t j = 0; j < cells.size(); ++j) {
            for (std::size_t r = 0; r < cells[j].size(); ++r) {
                // A plain == on the values would report an untouched NaN cell as changed, since
                // NaN is unequal to itself.
                fuzz::check(fuzz::same_cell(cells[j][r], now.cells[j][r]),
                            std::string(op) + " changed its input in column " + names[j]);
            }
        }
    }
};

// Turns two input bytes into whatever arguments an operation needs. Nothing is random: the same
// frame and bytes give the same arguments, so a failing input can be replayed. All the getters
// draw on the same two bytes, so the arguments of one step are correlated.
class Args {
public:
    Args(const Frame& frame, std::uint8_t arg, std::uint8_t extra) : frame_(frame), arg_(arg), extra_(extra) {}

    std::uint8_t arg() const noexcept { return arg_; }

    // A column name, sometimes one that is missing.
    std::string name(unsigned k) const {
        const std::uint64_t n = frame_.num_cols();
        // k makes the names within one step differ. With arg 10, extra 3 and four columns, k = 0
        // gives 13, so column 13 % 4 = 1, and k = 1 gives 5 + 6 = 11, so column 3. A sum such as 8
        // or 17 leaves 8 modulo 9 and yields the missing name. The n == 0 test must come first, as
        // it guards the modulo below.
        const unsigned pick = (arg_ >> (k % 4)) + extra_ * (k + 1);
        if (n == 0 || pick % 9 == 8) return "zz_missing";
        return frame_.column(std::uint64_t{pick % n}).name();
    }

    // Bit j of arg selects column j, so columns past the eighth are out of reach, and the list is
    // empty when no bit hits a column. The low bits of extra then add a missing name or a repeat:
    // with three columns, arg 5 and extra 12 give columns 0, 2 and 0 again.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (std::uint64_t j = 0; j < frame_.num_cols() && j < 8; ++j) {
            if (arg_ & (1u << j)) out.push_back(frame_.column(j).name());
        }
        if ((extra_ & 3) == 3) out.emplace_back("zz_missing");
        if ((extra_ & 12) == 12 && !out.empty()) out.push_back(out.front());
        return out;
    }

    // Covers the three forms a subset can take: absent, present but empty, and a list. A remainder
    // of 3 also sets both low bits that names() tests, so that list always contains zz_missing;
    // lists without it come from a remainder of 2.
    velmor::Subset subset() const {
        switch (extra_ % 4) {
            case 0: return std::nullopt;
            case 1: return std::vector<std::string>{};
            default: return names();
        }
    }

    // arg chooses the alternative of the variant and extra the value within it, so arg 8 with
    // extra 12 gives floats[4], a NaN. The tables favour edges: both int64 limits, negative zero,
    // non-finite numbers, and 9.3e18, which is just above the int64 range.
    CellValue value() const {
        static const char* const texts[] = {"", "x", "12", "true", " 7 ", "nan", "1.5", "0"};
        static const std::int64_t ints[] = {0, -1, 42, std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max()};
        static const double floats[] = {0.0, -0.0, 2.5, 1e300, NAN, INFINITY, 3.0, 9.3e18};
        switch (arg_ % 5) {
            case 0: return std::monostate{};
            // The explicit std::string matters: under older variant rules a bare const char* would
            // convert to bool instead.
            case 1: return std::string(texts[extra_ % 8]);
            case 2: return ints[extra_ % 5];
            case 3: return floats[extra_ % 8];
            default: return (extra_ & 1) != 0;
        }
    }

    // Reads four bits of extra from shift upwards; values 8 to 15 mean no bound. Shifts 0 and 4
    // therefore give independent bounds, and the lower may exceed the upper: extra 0x13 gives
    // 100.0 at shift 0 and -1.0 at shift 4.
    std::optional<double> bound(unsigned shift) const {
        // The last literal is not representable as a double and rounds up to 2^63, one past the
        // largest int64.
        static const double bounds[] = {0.0, -1.0, 2.5, 100.0, -1e19, NAN, INFINITY, 9223372036854775807.0};
        const unsigned k = (extra_ >> shift) & 15u;
        if (k >= 8) return std::nullopt;
        return bounds[k];
    }

    // The list must not be empty, since its size is the divisor.
    std::string pick(std::initializer_list<const char*> options) const {
        return *(options.begin() + (extra_ % options.size()));
    }

private:
    const Frame& frame_;
    std::uint8_t arg_;
    std::uint8_t extra_;
};

// Compares names, their order and types, but not row counts, because some callers may drop rows.
void check_same_columns(const Frame& in, const Frame& out, const char* op) {
    Snapshot a(in), b(out);
    fuzz::check(a.names == b.names && a.types == b.types, std::string(op) + " changed the columns");
}

// A null in the considered columns; a repeated name means the column that a
// lookup by name finds.
bool has_null(const Frame& f, const velmor::Subset& subset) {
    // Resolving names to positions first means that, of several columns sharing a name, only the
    // one the lookup finds is examined. The caller runs this after drop_nulls has accepted the
    // subset.
    std::unordered_set<std::uint64_t> positions;
    if (subset) {
        for (const std::string& n : *subset) positions.insert(f.column_index(n));
    }
    for (std::uint64_t j = 0; j < f.num_cols(); ++j) {
        const velmor::Column& c = f.column(j);
        if (subset && positions.count(j) == 0) continue;
        for (std::uint64_t r = 0; r < c.size(); ++r) {
            if (c.is_null(r)) return true;
        }
    }
    return false;
}

// Builds the codes from the texts the columns hold, so that encoding can succeed. The extra
// parameter receives the step's arg byte, the same one that selected the names.
velmor::OrdinalMappings ordinal_mappings(const Frame& f, const std::vector<std::string>& names, std::uint8_t extra) {
    velmor::OrdinalMappings maps;
    for (const std::string& n : names) {
        if (!f.has_column(n) || (extra & 16)) continue;
        // Indexing creates the entry before the type test, so a column that is not STRING still
        // gets an empty mapping.
        velmor::OrdinalMapping& m = maps[n];
        const velmor::Column& c = f.column(n);
        if (c.dtype() != DType::STRING) continue;
        std::int64_t code = 0;
        for (std::uint64_t r = 0; r < c.size(); ++r) {
            if (c.is_null(r)) continue;
            // The text of row 0 is still mapped if a later row repeats it.
            if ((extra & 32) && r == 0) continue;  // leave one text unmapped
            // emplace keeps the first code of a repeated text while code advances anyway, so codes
            // are distinct but may have gaps: a, b, a, c become a = 0, b = 1, c = 3.
            m.emplace(std::get<std::string>(c.at(r)), code++);
        }
    }
    return maps;
}

// Applies operation op; returns the result, or nothing after a documented failure.
std::optional<Frame> apply(const Frame& in, unsigned op, const Args& a) {
    // Exceptions pass through to the caller, so the checks after each call run only when the
    // operation succeeded.
    switch (op) {
        case 0: {
            const velmor::Subset subset = a.subset();
            Frame out = velmor::drop_nulls(in, subset);
            check_same_columns(in, out, "drop_nulls");
            fuzz::check(out.num_rows() <= in.num_rows(), "drop_nulls added rows");
            fuzz::check(!has_null(out, subset), "drop_nulls left a null");
            return out;
        }
        case 1: {
            const velmor::Subset subset = a.subset();
            const CellValue value = a.value();
            Frame out = velmor::fill_nulls(in, value, subset);
            check_same_columns(in, out, "fill_nulls");
            fuzz::check(out.num_rows() == in.num_rows(), "fill_nulls changed the row count");
            return out;
        }
        case 2: {
            const std::string keep = a.pick({"first", "last", "none", "First"});
            Frame out = velmor::drop_duplicates(in, a.subset(), keep);
            check_same_columns(in, out, "drop_duplicates");
            fuzz::check(out.num_rows() <= in.num_rows(), "drop_duplicates added rows");
            // With first or last, one row of every duplicate group survives, so a filled frame
            // cannot become empty. With none it can: two equal rows leave nothing.
            if (keep != "none" && in.num_rows() > 0 && in.num_cols() > 0) {
                fuzz::check(out.num_rows() > 0, "drop_duplicates kept no row");
            }
            return out;
        }
        case 3: {
            Frame out = velmor::strip_whitespace(in, a.subset());
            check_same_columns(in, out, "strip_whitespace");
            fuzz::check(out.num_rows() == in.num_rows(), "strip_whitespace changed the row count");
            return out;
        }
        case 4: {
            Frame out = velmor::normalize_case(in, a.subset(), a.pick({"lower", "upper", "title", "Title"}));
            check_same_columns(in, out, "normalize_case");
            for (std::uint64_t j = 0; j < in.num_cols(); ++j) {
                for (std::uint64_t r = 0; r < in.num_rows(); ++r) {
                    const CellValue x = fuzz::cell(in.column(j), r), y = fuzz::cell(out.column(j), r);
                    fuzz::check(x.index() == y.index(), "normalize_case changed a null");
                    if (x.index() == 1) {
                        fuzz::check(std::get<std::string>(x).size() == std::get<std::string>(y).size(),
                                    "normalize_case changed a text's length");
                    }
                }
            }
            return out;
        }
        case 5: {
            // The second target has no suffix, so it can equal the name of an existing column. If
            // both keys are the same, the map holds a single entry.
            std::unordered_map<std::string, std::string> mapping{{a.name(0), a.name(1) + "_r"}, {a.name(2), a.name(3)}};
            Frame out = velmor::rename_columns(in, mapping);
            fuzz::check(out.num_rows() == in.num_rows() && out.num_cols() == in.num_cols(),
                        "rename_columns changed the shape");
            return out;
        }
        case 6: {
            velmor::CastMapping mapping;
            mapping[a.name(0)] = a.pick({"string", "int64", "float64", "bool", "Int64"});
            // If both picks name the same column, this type replaces the one set above.
            mapping[a.name(1)] = a.pick({"int64", "bool", "string", "float64"});
            const auto errors = static_cast<velmor::CastErrors>(a.arg() % 3);
            auto [out, failures] = velmor::cast_types(in, mapping, errors);
            fuzz::check(out.num_rows() == in.num_rows() && out.num_cols() == in.num_cols(),
                        "cast_types changed the shape");
            // Only REPORT may hand back failures; under the other modes the list must be empty.
            if (errors != velmor::CastErrors::REPORT) fuzz::check(failures.empty(), "cast failures reported");
            for (const velmor::CastFailure& f : failures) {
                fuzz::check(f.row < out.num_rows(), "cast failure beyond the last row");
            }
            return out;
        }
        case 7: {
            Frame out = velmor::clip_numeric(in, a.bound(0), a.bound(4), a.subset());
            check_same_columns(in, out, "clip_numeric");
            fuzz::check(out.num_rows() == in.num_rows(), "clip_numeric changed the row count");
            return out;
        }
        case 8: {
            static const double fills[] = {0.0, -1.0, NAN, INFINITY};
            // With bit 64 set the output takes a bare column name, possibly one already in the
            // frame, so the checks below do not fix a column count.
            const std::string output = a.name(2) + ((a.arg() & 64) ? "" : "_q");
            Frame out = velmor::safe_divide_columns(in, a.name(0), a.name(1), output, fills[a.arg() % 4]);
            fuzz::check(out.num_rows() == in.num_rows(), "safe_divide_columns changed the row count");
            const velmor::Column& q = out.column(output);
            fuzz::check(q.dtype() == DType::FLOAT64, "safe_divide_columns result is not float64");
            for (std::uint64_t r = 0; r < q.size(); ++r) fuzz::check(!q.is_null(r), "safe_divide_columns gave a null");
            return out;
        }
        case 9: {
            const std::string output = a.name(3) + ((a.arg() & 64) ? "" : "_c");
            Frame out = velmor::combine_columns(in, a.names(), a.pick({"", "-", ", ", "\xC3\xA9"}), output);
            fuzz::check(out.num_cols() == in.num_cols() + 1, "combine_columns did not add one column");
            // Read by position, not by name: the output name may already belong to an earlier
            // column, which a lookup could return instead.
            const velmor::Column& last = out.column(out.num_cols() - 1);
            fuzz::check(last.name() == output && last.dtype() == DType::STRING, "combine_columns result is wrong");
            return out;
        }
        case 10: {
            Frame out = velmor::encode_one_hot_native(in, a.names());
            fuzz::check(out.num_cols() >= in.num_cols() && out.num_rows() == in.num_rows(),
                        "encode_one_hot_native changed the frame");
            return out;
        }
        case 11: {
            const std::vector<std::string> names = a.names();
            Frame out = velmor::encode_ordinal_native(in, names, ordinal_mappings(in, names, a.arg()));
            // A name listed twice counts twice in names.size(), so it must yield two new columns.
            fuzz::check(out.num_cols() == in.num_cols() + names.size() && out.num_rows() == in.num_rows(),
                        "encode_ordinal_native changed the frame");
            return out;
        }
        case 12: {
            const velmor::FrameDescription d = in.describe();
            (void)in.memory_usage();
            (void)d;
            // Here an empty result is not a failure: both calls are made only to exercise them,
            // and the caller keeps its current frame.
            return std::nullopt;
        }
        case 13: {
            // Start is 0 to 7 and the second argument 0 to 31; arg 77 gives 5 and 9.
            Frame out = in.select_rows(a.arg() % 8, a.arg() / 8);
            fuzz::check(out.num_rows() <= in.num_rows(), "select_rows added rows");
            return out;
        }
        default: {
            std::vector<std::uint64_t> rows;
            for (std::uint64_t k = 0; k < in.num_rows() && k < 8; ++k) {
                // Bit k picks the k-th row from the end, so the indices are in range and
                // descending: ten rows with arg 5 ask for rows 9 and 7.
                if (a.arg() & (1u << k)) rows.push_back(in.num_rows() - 1 - k);
            }
            Frame out = velmor::take_rows(in, rows);
            fuzz::check(out.num_rows() == rows.size(), "take_rows gave another row count");
            return out;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FrameCase fc = fuzz::build_frame_case(data, size, 6);
    Frame current = std::move(fc.frame);
    const std::uint8_t* opt = fc.options;
    for (int step = 0; step < 5; ++step) {
        const unsigned op = opt[5 + 2 * step] % 15;
        // The shared byte is shifted by 37 per step and wraps at 256, so the steps see different
        // extras: 200 becomes 200, 237, 18, 55, 92.
        const Args args(current, opt[6 + 2 * step], static_cast<std::uint8_t>(opt[15] + 37 * step));
        const Snapshot before(current);
        std::optional<Frame> out;
        // Only logic_error and runtime_error, with their subclasses, can count as documented. Any
        // other exception escapes and ends the run.
        try {
            out = apply(current, op, args);
        } catch (const std::logic_error& e) {
            fuzz::check(documented_error(e.what()), "operation " + std::to_string(op) + " failed: " + e.what());
        } catch (const std::runtime_error& e) {
            fuzz::check(documented_error(e.what()), "operation " + std::to_string(op) + " failed: " + e.what());
        }
        // Placed after the handlers so that an operation that threw is also held to leaving its
        // input alone.
        before.expect_same(current, "an operation");
        if (out) {
            fuzz::check_frame_consistent(*out, "operation result");
            // args refers to current, so it must not be used past this assignment; the next step
            // builds a new one.
            current = std::move(*out);
        }
    }
    return 0;
}
