#pragma once

#include <cstddef>
#include <istream>
#include <streambuf>
#include <string>

namespace velmor {

// A file opened for binary reading, as a stream. A regular file (or a block
// device) is read with plain reads. A pipe, terminal or other device can
// leave a read waiting for its writer: its descriptor is made non-blocking,
// and a read that finds nothing waits in wait_for_fd, so an interrupt
// reaches it; the check's exception leaves through the stream's read
// untouched. A read error counts as the end of input. Seeks work where the
// descriptor seeks; tellg() gives -1 on a pipe.
class InputFile : public std::istream {
public:
    InputFile();
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens path and clears the stream's state; false when the system
    // refuses. A FIFO without a writer waits for one here, answering
    // interrupts that come as signals.
    bool open(const std::string& path);
    bool is_open() const noexcept { return buffer_.is_open(); }
    void close() noexcept { buffer_.close(); }

private:
    class Buffer final : public std::streambuf {
    public:
        Buffer() = default;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        ~Buffer() override { close(); }

        bool open(const std::string& path);
        bool is_open() const noexcept { return fd_ >= 0; }
        void close() noexcept;

    protected:
        int_type underflow() override;
        std::streamsize xsgetn(char* to, std::streamsize n) override;
        pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode which) override;
        pos_type seekpos(pos_type pos, std::ios::openmode which) override;

    private:
        // Up to n bytes, at least one unless the input has ended.
        std::size_t read_some(char* to, std::size_t n);

        int fd_ = -1;
        bool may_wait_ = false;  // not a regular file: a read can find nothing yet
        char small_[4096];      // for reads through underflow, which the readers do not use
    };

    Buffer buffer_;
};

}  // namespace velmor
