#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "test_support.hpp"
#include "velmor/interrupt.hpp"
#include "csv/input_file.hpp"
#include "csv/record_reader.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

// Writes text to the FIFO at path once a reader has opened it, then holds it
// open until released: a writer that stalls before the end of input.
class StallingWriter {
public:
    StallingWriter(const std::string& path, std::string text)
        : thread_([this, path, text = std::move(text)] {
              const int fd = ::open(path.c_str(), O_WRONLY);
              if (fd < 0) return;
              std::size_t at = 0;
              while (at < text.size()) {
                  const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
                  if (n <= 0) break;
                  at += static_cast<std::size_t>(n);
              }
              while (!released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              ::close(fd);
          }) {}
    ~StallingWriter() {
        released_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> released_{false};
    std::thread thread_;
};

}  // namespace

TEST(InputFile, ReadsSeeksAndTellsOnARegularFile) {
    TempDir dir("velmor_input_file_");
    const std::string path = dir.file("a.csv");
    std::string text;
    for (int i = 0; i < 100000; ++i) text += std::to_string(i) + ",x\n";
    std::ofstream(path, std::ios::binary) << text;

    InputFile in;
    EXPECT_FALSE(in.is_open());
    EXPECT_FALSE(in.open(dir.file("missing.csv")));
    ASSERT_TRUE(in.open(path));
    EXPECT_EQ(in.tellg(), std::streampos(0));
    EXPECT_EQ(in.get(), '0');  // through the small buffer
    EXPECT_EQ(in.tellg(), std::streampos(1));
    std::string rest(text.size() + 10, '\0');
    in.read(rest.data(), static_cast<std::streamsize>(rest.size()));
    EXPECT_EQ(static_cast<std::size_t>(in.gcount()), text.size() - 1);
    EXPECT_EQ(rest.substr(0, text.size() - 1), text.substr(1));
    EXPECT_TRUE(in.eof());

    in.clear();
    in.seekg(7);
    std::string piece(5, '\0');
    in.read(piece.data(), 5);
    EXPECT_EQ(piece, text.substr(7, 5));
    EXPECT_EQ(in.tellg(), std::streampos(12));

    // Open again: at the start, with a clear state.
    ASSERT_TRUE(in.open(path));
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.get(), '0');
    in.close();
    EXPECT_FALSE(in.is_open());
}

TEST(InputFile, ReadsAPipeWholeAsItTrickles) {
    TempDir dir("velmor_input_file_");
    const std::string path = dir.file("pipe.csv");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string text;
    for (int i = 0; i < 50000; ++i) text += std::to_string(i) + ",y\n";
    std::thread writer([&] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Pieces with pauses, so that the reader finds the pipe empty at times.
        for (std::size_t at = 0; at < text.size(); at += 7001) {
            const std::string piece = text.substr(at, 7001);
            ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
            if (at % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    });

    InputFile in;
    ASSERT_TRUE(in.open(path));
    EXPECT_EQ(in.tellg(), std::streampos(-1));  // cannot seek
    std::string all(text.size() + 1, '\0');
    in.read(all.data(), static_cast<std::streamsize>(all.size()));
    writer.join();
    EXPECT_EQ(static_cast<std::size_t>(in.gcount()), text.size());
    EXPECT_EQ(all.substr(0, text.size()), text);
}

// The writer sends a little and stalls: only the check can end the wait, and
// its exception reaches the reader's caller, through the record reader too.
TEST(InputFile, AReadWaitingOnAStalledPipeAnswersTheCheck) {
    TempDir dir("velmor_input_file_");
    const std::string path = dir.file("pipe.csv");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const StallingWriter writer(path, "a,b\n1,2\n");
    const InterruptScope scope(&stop_when_asked);
    stop_now = true;

    InputFile in;
    ASSERT_TRUE(in.open(path));
    char buffer[64];
    EXPECT_THROW(in.read(buffer, sizeof buffer), Stopped);

    ASSERT_TRUE(in.open(path));  // the same writer, its bytes already taken
    RecordReader reader(in, ',');
    std::string record;
    std::uint64_t line = 0;
    EXPECT_THROW(reader.read(record, line), Stopped);
    stop_now = false;
}
