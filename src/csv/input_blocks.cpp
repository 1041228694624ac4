#include "input_blocks.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velmor {

namespace {

// Buffer positions are 31-bit offsets in the structural index.
constexpr std::size_t kMaxBuffer = std::size_t{1} << 31;

}  // namespace

InputBlocks::InputBlocks(std::istream& input) : input_(&input) {}

InputBlocks::InputBlocks(std::string_view bytes) : memory_(bytes) {}

std::size_t InputBlocks::read_into(char* to, std::size_t room) {
    if (input_ == nullptr) {
        const std::size_t n = std::min(room, memory_.size());
        std::memcpy(to, memory_.data(), n);
        memory_.remove_prefix(n);
        return n;
    }
    // A read error of the stream counts as the end of input.
    if (!input_->good()) return 0;
    input_->read(to, static_cast<std::streamsize>(room));
    return static_cast<std::size_t>(input_->gcount());
}

bool InputBlocks::advance(std::size_t n) {
    if (n > 0) {
        std::memmove(buffer_.get(), buffer_.get() + n, fill_ - n);
        fill_ -= n;
        base_offset_ += n;
    }
    if (exhausted_) return false;
    // A record longer than a block makes the next read as large as the
    // buffer, so a long record is rescanned a bounded number of times.
    const std::size_t want = std::max(read_size_, fill_);
    if (capacity_ - fill_ < want) {
        const std::size_t capacity = std::max(fill_ + want, 2 * capacity_);
        if (capacity >= kMaxBuffer) throw std::length_error("CSV record too long");
        std::unique_ptr<char[]> grown(new char[capacity + kSlack]);
        if (fill_ > 0) std::memcpy(grown.get(), buffer_.get(), fill_);
        buffer_ = std::move(grown);
        capacity_ = capacity;
    }
    std::size_t got = 0;
    while (got < want) {
        const std::size_t k = read_into(buffer_.get() + fill_ + got, want - got);
        if (k == 0) break;
        got += k;
    }
    if (keep_ != nullptr) keep_->append(buffer_.get() + fill_, got);
    fill_ += got;
    std::memset(buffer_.get() + fill_, 0, kSlack);
    if (got < want) exhausted_ = true;
    return got > 0;
}

void InputBlocks::keep_from(std::size_t pos, std::string& out) {
    if (fill_ > pos) {
        out.assign(buffer_.get() + pos, fill_ - pos);
    } else {
        out.clear();
    }
    keep_ = &out;
}

}  // namespace velmor
