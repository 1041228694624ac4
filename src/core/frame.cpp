#include "velmor/frame.hpp"

#include <stdexcept>

namespace velmor {

// The count is raised before the reading call lets other threads run (for
// the module, while it still holds the GIL, which the mutators need too), so
// a mutator that finds it at 0 cannot overlap a reader; lowering it releases
// the reader's work to the mutator that next sees 0.
Frame::Reading::Reading(const Frame& frame) noexcept : frame_(frame) {
    frame_.readers_.count.fetch_add(1, std::memory_order_relaxed);
}

Frame::Reading::~Reading() { frame_.readers_.count.fetch_sub(1, std::memory_order_release); }

void Frame::refuse_change_in_use() const {
    if (in_use()) throw std::runtime_error("Frame is in use by another call and cannot be changed");
}

Frame::Frame() = default;

Frame::Frame(std::uint64_t num_rows) : num_rows_(num_rows), rows_fixed_(true) {}

Frame::Frame(std::vector<Column> columns)
    : columns_(std::move(columns)), num_rows_(columns_.empty() ? 0 : columns_.front().size()), rows_fixed_(true) {
    for (const auto& c : columns_) validate_column_size(c);
    rebuild_index();
}

Frame::Frame(std::uint64_t num_rows, std::vector<Column> columns)
    : columns_(std::move(columns)), num_rows_(num_rows), rows_fixed_(true) {
    for (const auto& c : columns_) validate_column_size(c);
    rebuild_index();
}

const Column& Frame::column(std::uint64_t position) const {
    if (position >= columns_.size()) throw std::out_of_range("Column index out of range");
    return columns_[position];
}

Column& Frame::column_mut(std::uint64_t position) {
    refuse_change_in_use();
    if (position >= columns_.size()) throw std::out_of_range("Column index out of range");
    return columns_[position];
}

const Column& Frame::column(const std::string& name) const { return columns_[column_index(name)]; }

std::uint64_t Frame::column_index(const std::string& name) const {
    auto it = index_.find(name);
    if (it == index_.end()) throw std::out_of_range("Column not found: " + name);
    return it->second;
}

bool Frame::has_column(const std::string& name) const { return index_.find(name) != index_.end(); }

std::vector<std::string> Frame::column_names() const {
    std::vector<std::string> names;
    names.reserve(columns_.size());
    for (const auto& c : columns_) names.push_back(c.name());
    return names;
}

std::unordered_map<std::string, std::string> Frame::dtypes() const {
    std::unordered_map<std::string, std::string> out;
    for (const auto& c : columns_) out[c.name()] = std::string(dtype_name(c.dtype()));
    return out;
}

void Frame::validate_column_size(const Column& column) const {
    if (column.size() != num_rows_) {
        throw std::invalid_argument("Column '" + column.name() + "' has row count " + std::to_string(column.size()) +
                                    "; expected " + std::to_string(num_rows_));
    }
}

void Frame::rebuild_index() {
    refuse_change_in_use();
    index_.clear();
    index_.reserve(columns_.size());  // grown in one step, not rehashed on the way
    for (std::uint64_t p = 0; p < columns_.size(); ++p) index_[columns_[p].name()] = p;
}

void Frame::add_column(Column column) {
    refuse_change_in_use();
    if (has_column(column.name())) {
        throw std::invalid_argument("Column '" + column.name() +
                                    "' already exists in Frame. Drop or rename it before adding.");
    }
    if (!rows_fixed_) {
        num_rows_ = column.size();
        rows_fixed_ = true;
    } else {
        validate_column_size(column);
    }
    index_[column.name()] = columns_.size();
    columns_.push_back(std::move(column));
}

Frame Frame::select_columns(const std::vector<std::string>& names) const {
    std::vector<Column> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back(column(name).clone());
    return Frame(num_rows_, std::move(out));
}

namespace {

// Null rows come out as the empty text whatever the source held there. Most
// of a column of long texts, or any part of texts that refer to another
// column's bytes already, refers to those bytes instead of copying them.
TextData slice_texts(const TextData& v, std::shared_ptr<const void> keeper, std::uint64_t start, std::uint64_t n,
                     const NullMask& mask) {
    if (!v.contiguous() || TextData::worth_sharing(v, n)) {
        return TextData::shared_rows(v, std::move(keeper), n, [&](auto emit) {
            for (std::uint64_t i = 0; i < n; ++i) emit(mask[i] ? TextData::kEmptyRow : start + i);
        });
    }
    TextData out;
    out.reserve(n);
    if (!mask.has_nulls()) {
        out.append_range(v, start, start + n);
        return out;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        if (mask[i]) {
            out.emplace_back();
        } else {
            out.push_back(v[start + i]);
        }
    }
    return out;
}

bool is_consistent(const Column& c) {
    try {
        c.assert_type_consistency();
        return true;
    } catch (const std::logic_error&) {
        return false;
    }
}

// Row copy through is_null, at and push_back: an inconsistent column fails
// only when a non-null row is read (or a row is appended to a type outside
// 0..4), exactly where a cell-by-cell copy would.
Column copy_rows_by_cell(const Column& c, std::uint64_t start, std::uint64_t n) {
    Column out(c.name(), c.dtype());
    for (std::uint64_t r = start; r < start + n; ++r) {
        if (c.is_null(r)) {
            out.push_null();
        } else {
            out.push_back(c.at(r));
        }
    }
    return out;
}

}  // namespace

Frame Frame::select_rows(std::uint64_t start, std::uint64_t count) const {
    if (start > num_rows_) throw std::out_of_range("Row start index out of range");
    const std::uint64_t n = std::min(count, num_rows_ - start);
    std::vector<Column> out;
    out.reserve(columns_.size());
    for (const auto& c : columns_) {
        if (!is_consistent(c)) {
            out.push_back(copy_rows_by_cell(c, start, n));
            continue;
        }
        const ColumnData& data = c.data();
        NullMask mask = c.null_mask().slice(start, n);
        // A column without storage has no values: every row comes out null.
        if (c.dtype() == DType::NULL_TYPE) mask.assign(n, true);
        ColumnData part = std::visit(
            [&](const auto& v) -> ColumnData {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::monostate>) {
                    return std::monostate{};
                } else if constexpr (std::is_same_v<V, TextData>) {
                    return slice_texts(v, c.shared_data(), start, n, mask);
                } else if constexpr (std::is_same_v<V, BoolData>) {
                    return v.slice(start, n);
                } else {
                    return copy_values(v.data() + start, n);
                }
            },
            data);
        // Null rows hold the placeholder of their type, as push_null stores it.
        if (mask.has_nulls()) std::visit(
            [&](auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, BoolData>) {
                    std::uint64_t* words = v.mutable_words();
                    for (std::uint64_t w = 0; w < BoolData::words_for(n); ++w) words[w] &= ~mask.word(w);
                } else if constexpr (!std::is_same_v<V, std::monostate> && !std::is_same_v<V, TextData>) {
                    using T = typename std::decay_t<decltype(v)>::value_type;
                    for (std::uint64_t i = 0; i < n; ++i)
                        if (mask[i]) v[i] = T{};
                }
            },
            part);
        out.emplace_back(c.name(), c.dtype(), std::move(part), std::move(mask));
    }
    return Frame(n, std::move(out));
}

Frame Frame::clone() const {
    std::vector<Column> out;
    out.reserve(columns_.size());
    for (const auto& c : columns_) out.push_back(c.clone());
    return Frame(num_rows_, std::move(out));
}

std::uint64_t Frame::memory_usage() const {
    std::uint64_t total = sizeof(Frame);
    for (const auto& c : columns_) total += c.memory_usage();
    return total;
}

}  // namespace velmor
