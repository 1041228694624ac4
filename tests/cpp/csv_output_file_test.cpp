/*
 * Exercises OutputFile on named pipes, where a write can block until the other end reads. One test
 * drains the pipe from a second thread and compares what arrives with what was written; the other
 * keeps a read end open without reading and ends the wait through the interrupt check. Both send
 * the text built by many_bytes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "test_support.hpp"
#include "velmor/interrupt.hpp"
#include "csv/output_file.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

std::string many_bytes() {
    std::string text;
    // At least 1 MiB outgrows a pipe's usual buffer, so the write has to wait; the running number
    // makes a lost or repeated block visible.
    for (int i = 0; text.size() < (std::size_t{1} << 20); ++i) text += std::to_string(i) + ",z\n";
    return text;
}

}  // namespace

TEST(OutputFile, AWriteToAPipeWaitsForItsReader) {
    TempDir dir("velmor_output_file_");
    const std::string path = dir.file("pipe.csv");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const std::string text = many_bytes();
    std::string received;
    std::thread reader([&] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char buffer[3000];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    {
        // The reader's loop stops only at end of input, so the file lives in a block that ends
        // before the join.
        std::optional<OutputFile> file = OutputFile::open(path);
        ASSERT_TRUE(file.has_value());
        EXPECT_TRUE(file->write(text.data(), text.size()));
        EXPECT_TRUE(file->finish());
        EXPECT_TRUE(file->commit());
    }
    reader.join();
    EXPECT_EQ(received, text);
}

// The reader opened the pipe and never reads: only the check ends the wait.
// After it every write fails at once instead of waiting again.
TEST(OutputFile, AWriteWaitingOnAStalledReaderAnswersTheCheck) {
    TempDir dir("velmor_output_file_");
    const std::string path = dir.file("pipe.csv");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer, which comes only later on this same
    // thread.
    const int stalled = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(stalled, 0);
    const std::string text = many_bytes();
    {
        std::optional<OutputFile> file = OutputFile::open(path);
        ASSERT_TRUE(file.has_value());
        const InterruptScope scope(&stop_when_asked);
        // Set before the write, since this thread is the one that will block.
        stop_now = true;
        EXPECT_THROW(file->write(text.data(), text.size()), Stopped);
        stop_now = false;
        EXPECT_FALSE(file->write("x", 1));
    }
    ::close(stalled);
}
