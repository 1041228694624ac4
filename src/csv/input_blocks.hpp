#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

namespace velmor {

// The bytes of a CSV input in one growable buffer, read in large blocks: the
// unconsumed bytes move to the front before each read, so a record that
// straddles two reads ends up whole. Works on any stream (pipes included) or
// on bytes in memory, which are copied in the same blocks.
class InputBlocks {
public:
    // The first read; later reads grow (see widen) up to kMaxReadSize.
    static constexpr std::size_t kReadSize = std::size_t{1} << 18;
    static constexpr std::size_t kMaxReadSize = std::size_t{1} << 23;
    // Bytes after size() that may always be read (zeros), so that short
    // fields can be loaded eight bytes at a time.
    static constexpr std::size_t kSlack = 64;

    explicit InputBlocks(std::istream& input);
    explicit InputBlocks(std::string_view bytes);
    InputBlocks(const InputBlocks&) = delete;
    InputBlocks& operator=(const InputBlocks&) = delete;

    char* data() noexcept { return buffer_.get(); }
    const char* data() const noexcept { return buffer_.get(); }
    std::size_t size() const noexcept { return fill_; }
    // No byte can arrive any more.
    bool exhausted() const noexcept { return exhausted_; }

    // Drops the first n bytes, then reads at least one more block (or what is
    // left); false when nothing arrived. Positions shift down by n.
    bool advance(std::size_t n);

    // Doubles the size of later reads (up to kMaxReadSize): for wide rows,
    // so that a block holds enough of them.
    void widen() noexcept { read_size_ = std::min(2 * read_size_, kMaxReadSize); }

    // Offset in the input of buffer position pos.
    std::uint64_t offset_of(std::size_t pos) const noexcept { return base_offset_ + pos; }

    // From now on every byte from pos on, and every byte read later, is
    // appended to out, so an input that cannot seek can be read again.
    void keep_from(std::size_t pos, std::string& out);
    void stop_keeping() noexcept { keep_ = nullptr; }
    bool keeping() const noexcept { return keep_ != nullptr; }

private:
    std::size_t read_into(char* to, std::size_t room);

    std::istream* input_ = nullptr;
    std::string_view memory_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t fill_ = 0;
    std::size_t read_size_ = kReadSize;
    std::uint64_t base_offset_ = 0;
    std::string* keep_ = nullptr;
    bool exhausted_ = false;
};

}  // namespace velmor
