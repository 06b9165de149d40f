/*
 * Buffers writes to a POSIX file descriptor through a 1 MiB heap buffer. Small writes are copied
 * into the buffer, and a write that would overflow it first flushes the buffer. After that flush,
 * a write of at least the buffer's size goes straight to the descriptor. A descriptor of -1 marks
 * a sink that is closed or has been moved from.
 */
#include "gwf/sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace gwf {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

Error os_error(ErrorKind kind, const std::filesystem::path& path, int error_number) {
    return Error{kind, fmt::format("'{}': {}", path.string(), std::strerror(error_number))};
}

}  // namespace

std::expected<FileSink, Error> FileSink::create(const std::filesystem::path& path) {
    // O_TRUNC empties an existing file. The mode 0666 is further reduced by the process umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::unexpected(os_error(ErrorKind::FileOpen, path, errno));
    }
    return FileSink(fd, path);
}

FileSink::FileSink(int fd, std::filesystem::path path)
    : fd_(fd), path_(std::move(path)), buffer_(std::make_unique<std::byte[]>(kBufferSize)) {}

// The source is left with descriptor -1, so its destructor and later calls on it do not touch the
// file.
FileSink::FileSink(FileSink&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)) {}

FileSink& FileSink::operator=(FileSink&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        buffer_ = std::move(other.buffer_);
        used_ = std::exchange(other.used_, 0);
    }
    return *this;
}

// Only close, not the destructor, flushes the buffer: bytes still buffered when the sink is
// destroyed are not written.
FileSink::~FileSink() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// For example, with 900 KiB buffered, a 200 KiB write would exceed the 1,048,576-byte buffer. The
// buffer is flushed and the 200 KiB become its new contents. A 2 MiB write in the same state is
// flushed past the buffer and written directly.
std::expected<void, Error> FileSink::write(std::span<const std::byte> bytes) {
    if (fd_ < 0) {
        return std::unexpected(Error{ErrorKind::StreamClosed, path_.string()});
    }
    if (used_ + bytes.size() <= kBufferSize) {
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        return {};
    }
    if (auto flushed = flush(); !flushed) {
        return flushed;
    }
    if (bytes.size() >= kBufferSize) {
        return write_all(bytes);
    }
    std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    used_ = bytes.size();
    return {};
}

std::expected<void, Error> FileSink::close() {
    if (fd_ < 0) {
        return std::unexpected(Error{ErrorKind::StreamClosed, path_.string()});
    }
    auto flushed = flush();
    const int fd = std::exchange(fd_, -1);
    // The descriptor is released even when the flush failed. If the flush already failed, that
    // error is returned instead of a close error.
    if (::close(fd) != 0 && flushed) {
        return std::unexpected(os_error(ErrorKind::FileClose, path_, errno));
    }
    return flushed;
}

std::expected<void, Error> FileSink::flush() {
    auto written = write_all({buffer_.get(), used_});
    // The buffer is emptied even when the write fails, so those bytes are dropped rather than
    // written again later.
    used_ = 0;
    return written;
}

std::expected<void, Error> FileSink::write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(os_error(ErrorKind::FileWrite, path_, errno));
        }
        // write may accept fewer bytes than asked, so the loop continues from the first byte it
        // did not take.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace gwf
