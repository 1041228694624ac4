#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

#include "velmor/interrupt.hpp"

namespace velmor {

namespace {

// The file a path finally names once symbolic links are followed; the file
// itself need not exist (a dangling link names the file to create).
std::optional<std::string> resolve_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
            if (n < 0) return std::nullopt;
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        if (link.empty()) return std::nullopt;
        if (link.front() == '/') {
            path = std::move(link);
        } else {
            const std::size_t slash = path.rfind('/');
            path = slash == std::string::npos ? std::move(link) : path.substr(0, slash + 1) + link;
        }
    }
    return std::nullopt;  // a loop of links
}

// A name of our own in the target's directory, created exclusively.
int create_temp_beside(const std::string& target, mode_t mode, std::string& temp) {
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // Short enough that a long target name cannot push it past the name limit.
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1, 64);
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint64_t tag = (std::uint64_t{entropy()} << 32) ^ entropy();
        static constexpr char kHex[] = "0123456789abcdef";
        std::string name = dir + "." + base + ".";
        for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(tag >> shift) & 0xF];
        name += ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            temp = std::move(name);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

std::optional<OutputFile> OutputFile::open(const std::string& path) {
    // The system call would stop at a NUL and open another file.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    OutputFile file;

    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return std::nullopt;
    if (exists && !S_ISREG(st.st_mode)) {
        // A directory fails here, as it should.
        for (;;) {
            file.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (file.fd_ >= 0 || errno != EINTR) break;
            poll_interrupt_now();
        }
        if (file.fd_ < 0) return std::nullopt;
        struct stat opened {};
        if (::fstat(file.fd_, &opened) != 0) return std::nullopt;
        // The descriptor is ours alone (open made a new description), so the
        // flag changes no one else's writes.
        file.may_wait_ = S_ISFIFO(opened.st_mode) || S_ISCHR(opened.st_mode) || S_ISSOCK(opened.st_mode);
        if (file.may_wait_) {
            const int flags = ::fcntl(file.fd_, F_GETFL);
            if (flags < 0 || ::fcntl(file.fd_, F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
        }
        return file;
    }

    std::optional<std::string> target = resolve_links(path);
    if (!target) return std::nullopt;
    if (exists) {
        struct stat resolved {};
        if (::stat(target->c_str(), &resolved) != 0 || resolved.st_dev != st.st_dev || resolved.st_ino != st.st_ino) {
            return std::nullopt;  // the links changed under us
        }
        // Replacing must not succeed where truncating the file would be refused.
        if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) return std::nullopt;
    }

    // A new file gets the usual 0666 under the umask; a replacement gets the
    // old file's owner (where allowed) and permission bits.
    file.fd_ = create_temp_beside(*target, exists ? 0600 : 0666, file.temp_);
    if (file.fd_ < 0) return std::nullopt;
    file.target_ = std::move(*target);
    if (exists) {
        struct stat mine {};
        if (::fstat(file.fd_, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid)) {
            if (::fchown(file.fd_, st.st_uid, st.st_gid) != 0) {
                // Not permitted for ordinary users: the file keeps its new owner.
            }
        }
        if (::fchmod(file.fd_, st.st_mode & 07777) != 0) return std::nullopt;
    }
    return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      may_wait_(other.may_wait_),
      stopped_(other.stopped_),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)) {
    other.temp_.clear();
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool OutputFile::write(const char* data, std::size_t n) {
    if (stopped_) return false;
    try {
        while (n != 0) {
            const ssize_t done = ::write(fd_, data, n);
            if (done > 0) {
                data += done;
                n -= static_cast<std::size_t>(done);
            } else if (done < 0 && errno == EINTR) {
                poll_interrupt_now();
            } else if (!(done < 0 && may_wait_ && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                         wait_for_fd(fd_, FdWait::Write))) {
                return false;
            }
        }
    } catch (...) {
        stopped_ = true;
        throw;
    }
    return true;
}

bool OutputFile::finish() noexcept {
    const int fd = std::exchange(fd_, -1);
    if (temp_.empty()) {
        ::close(fd);  // in place: a close error is ignored, as it always was
        return true;
    }
    // Durable before it becomes visible under the target's name.
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

bool OutputFile::commit() noexcept {
    if (temp_.empty()) return true;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    temp_.clear();
    // Best effort: make the rename itself durable.
    const std::size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash == 0 ? 1 : slash);
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        if (::fsync(dir_fd) != 0) {
            // The data is in place; only its durability is less certain.
        }
        ::close(dir_fd);
    }
    return true;
}

}  // namespace velmor
