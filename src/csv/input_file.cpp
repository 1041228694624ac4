#include "input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "velmor/interrupt.hpp"

namespace velmor {

InputFile::InputFile() : std::istream(nullptr) {
    rdbuf(&buffer_);
    // An interrupt thrown by the buffer's read passes through read() as it
    // is; without this the stream would swallow it and report the end.
    exceptions(std::ios::badbit);
}

InputFile::~InputFile() = default;

bool InputFile::open(const std::string& path) {
    if (!buffer_.open(path)) return false;
    clear();
    return true;
}

bool InputFile::Buffer::open(const std::string& path) {
    close();
    int fd = -1;
    for (;;) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) break;
        poll_interrupt_now();
    }
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    may_wait_ = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
    // The descriptor is ours alone (open made a new description), so the
    // flag changes no one else's reads.
    if (may_wait_) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            ::close(fd);
            return false;
        }
    }
    fd_ = fd;
    return true;
}

void InputFile::Buffer::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    setg(nullptr, nullptr, nullptr);
}

std::size_t InputFile::Buffer::read_some(char* to, std::size_t n) {
    if (fd_ < 0) return 0;
    for (;;) {
        const ssize_t got = ::read(fd_, to, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) {
            poll_interrupt_now();
        } else if (!(may_wait_ && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for_fd(fd_, FdWait::Read))) {
            return 0;
        }
    }
}

InputFile::Buffer::int_type InputFile::Buffer::underflow() {
    if (gptr() == egptr()) {
        const std::size_t got = read_some(small_, sizeof small_);
        if (got == 0) return traits_type::eof();
        setg(small_, small_, small_ + got);
    }
    return traits_type::to_int_type(*gptr());
}

std::streamsize InputFile::Buffer::xsgetn(char* to, std::streamsize n) {
    std::streamsize done = std::min<std::streamsize>(n, egptr() - gptr());
    if (done > 0) {
        std::memcpy(to, gptr(), static_cast<std::size_t>(done));
        gbump(static_cast<int>(done));
    }
    // Straight into the caller's memory, as many reads as a pipe needs.
    while (done < n) {
        const std::size_t got = read_some(to + done, static_cast<std::size_t>(n - done));
        if (got == 0) break;
        done += static_cast<std::streamsize>(got);
    }
    return done;
}

InputFile::Buffer::pos_type InputFile::Buffer::seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) {
    const pos_type failed(off_type(-1));
    if (fd_ < 0) return failed;
    int whence = SEEK_SET;
    if (dir == std::ios::cur) {
        // The descriptor is ahead of the stream by what underflow holds.
        whence = SEEK_CUR;
        off -= egptr() - gptr();
    } else if (dir == std::ios::end) {
        whence = SEEK_END;
    }
    const off_t at = ::lseek(fd_, static_cast<off_t>(off), whence);
    if (at < 0) return failed;
    setg(nullptr, nullptr, nullptr);
    return pos_type(off_type(at));
}

InputFile::Buffer::pos_type InputFile::Buffer::seekpos(pos_type pos, std::ios::openmode which) {
    return seekoff(off_type(pos), std::ios::beg, which);
}

}  // namespace velmor
