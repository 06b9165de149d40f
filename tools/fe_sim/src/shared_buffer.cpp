/*
 * Opens or creates a POSIX shared-memory object, makes sure it is at least the asked size, and
 * maps it read-write; SharedBuffer then owns the mapping. The descriptor is closed once the
 * mapping exists, so shrink opens the object again by name. The destructor unmaps, and it removes
 * the name only when this process created the object, so an existing buffer outlives the
 * simulator.
 */
#include "shared_buffer.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace fe_sim {

std::expected<SharedBuffer, std::string> SharedBuffer::open_or_create(const std::string& name, std::uint64_t bytes) {
    if (name.empty() || name.size() > 32 || name.find('/') != std::string::npos) {
        return std::unexpected(fmt::format("buffer name \"{}\" must be 1 to 32 characters without \"/\"", name));
    }
    const std::string object = "/" + name;
    bool created = true;
    // O_EXCL first tells a fresh object from an existing one; on EEXIST the existing object is
    // opened and marked as not ours to remove.
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = shm_open(object.c_str(), O_RDWR, 0);
    }
    if (fd < 0) return std::unexpected(fmt::format("cannot open shared memory {}: {}", object, std::strerror(errno)));

    // Each later failure closes the descriptor and removes the object only if this call created
    // it, leaving an existing buffer untouched.
    auto fail = [&](std::string message) -> std::unexpected<std::string> {
        close(fd);
        if (created) shm_unlink(object.c_str());
        return std::unexpected(std::move(message));
    };
    struct stat status{};
    if (fstat(fd, &status) != 0) return fail(fmt::format("cannot inspect {}: {}", object, std::strerror(errno)));
    // Size 0 means new or never sized, so the object is grown to bytes; a larger existing object
    // is kept and only its first bytes are mapped.
    if (status.st_size == 0) {
        if (ftruncate(fd, off_t(bytes)) != 0) {
            return fail(fmt::format("cannot size {} to {} bytes: {}", object, bytes, std::strerror(errno)));
        }
    } else if (std::uint64_t(status.st_size) < bytes) {
        return fail(fmt::format("shared memory {} holds {} bytes, fewer than the {} asked for", object,
                                status.st_size, bytes));
    }
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return fail(fmt::format("cannot map {}: {}", object, std::strerror(errno)));
    close(fd);
    return SharedBuffer(object, address, bytes, created);
}

std::expected<void, std::string> SharedBuffer::shrink(std::uint64_t bytes) {
    int fd = shm_open(object_name_.c_str(), O_RDWR, 0);
    if (fd < 0) return std::unexpected(fmt::format("cannot open {} to shrink it: {}", object_name_, std::strerror(errno)));
    const int cut = ftruncate(fd, off_t(bytes));
    // errno is saved first because close may overwrite it.
    const int error = errno;
    close(fd);
    if (cut != 0) return std::unexpected(fmt::format("cannot shrink {}: {}", object_name_, std::strerror(error)));
    return {};
}

SharedBuffer::SharedBuffer(SharedBuffer&& other) noexcept
    : object_name_(std::move(other.object_name_)),
      address_(std::exchange(other.address_, nullptr)),
      size_(other.size_),
      created_(std::exchange(other.created_, false)) {}

SharedBuffer::~SharedBuffer() {
    if (address_ != nullptr) munmap(address_, size_);
    if (created_) shm_unlink(object_name_.c_str());
}

}  // namespace fe_sim
