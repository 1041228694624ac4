#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velmor {

// The file one write produces. A regular file (new or existing, also when
// reached through symbolic links) is written as a fresh temporary file beside
// it and renamed into place by commit(), so a failed write leaves the old file
// exactly as it was. Targets that are not regular files (devices, pipes) are
// written in place, as renaming over them would replace them.
class OutputFile {
public:
    // Nothing when the file cannot be created or opened (errno is not kept).
    static std::optional<OutputFile> open(const std::string& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Closes the file; an uncommitted temporary file is removed.
    ~OutputFile();

    // Writes all n bytes; false once any write has failed.
    bool write(const char* data, std::size_t n) noexcept;
    // Makes the written bytes durable, closes the file; false on failure.
    bool finish() noexcept;
    // Moves the finished temporary file into place (nothing to do in place).
    bool commit() noexcept;

private:
    OutputFile() = default;

    int fd_ = -1;
    std::string temp_;    // empty when writing in place
    std::string target_;  // the final regular file, symbolic links resolved
};

}  // namespace velmor
