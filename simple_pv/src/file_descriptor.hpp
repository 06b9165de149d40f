/*
 * Holds one descriptor and closes it once: ownership only moves, and a moved-from object holds -1.
 */
#pragma once
// Owns one socket descriptor.

#include <unistd.h>

#include <utility>

namespace simple_pv {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            // Closes the descriptor held before taking the other's.
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    void reset() {
        // Negative means empty, so a failed call such as accept4 returning -1 leaves nothing to
        // close.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
};

}  // namespace simple_pv
