#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velmor {

// The file one write produces. A regular file (new or existing, also when
// reached through symbolic links) is written as a fresh temporary file beside
// it and renamed into place by commit(), so a failed write leaves the old file
// exactly as it was. Targets that are not regular files (devices, pipes) are
// written in place, as renaming over them would replace them. A pipe or
// device may keep a write waiting for its reader: such a write answers an
// interrupt (see wait_for_fd) by throwing the check's exception.
class OutputFile {
public:
    // Nothing when the file cannot be created or opened (errno is not kept).
    // A FIFO without a reader waits for one here, answering interrupts that
    // come as signals.
    static std::optional<OutputFile> open(const std::string& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Closes the file; an uncommitted temporary file is removed.
    ~OutputFile();

    // Writes all n bytes; false once any write has failed. After an
    // interrupt every later write fails at once, so that nothing waits on
    // a stalled reader while the interrupt unwinds.
    bool write(const char* data, std::size_t n);
    // Makes the written bytes durable, closes the file; false on failure.
    bool finish() noexcept;
    // Moves the finished temporary file into place (nothing to do in place).
    bool commit() noexcept;

private:
    OutputFile() = default;

    int fd_ = -1;
    bool may_wait_ = false;  // a pipe or device, written without blocking
    bool stopped_ = false;   // an interrupt came during a write
    std::string temp_;    // empty when writing in place
    std::string target_;  // the final regular file, symbolic links resolved
};

}  // namespace velmor
