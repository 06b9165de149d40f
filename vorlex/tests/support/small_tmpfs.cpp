/*
 * Mounts a tmpfs of a given size for one test and detaches it when its owner goes away. An object
 * is returned only when the mount worked, and a moved-from object holds an empty path, so only one
 * owner unmounts. fill writes into the mount until space runs out.
 */
#include "support/small_tmpfs.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vorlex::testing {

std::optional<SmallTmpfs> SmallTmpfs::mount(const std::filesystem::path& mount_point,
                                            std::uint64_t size_bytes, bool read_only) {
    std::error_code ignored;
    // A failure to create the directory is ignored here; if the directory is still missing, mount
    // fails and reports it.
    std::filesystem::create_directories(mount_point, ignored);
    const std::string options = fmt::format("size={}", size_bytes);
    // MS_NOSUID and MS_NODEV are always set; MS_RDONLY is added only when asked.
    const unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", flags, options.c_str()) != 0) {
        fmt::print("note: cannot mount a tmpfs on {} ({}); skipping the case that needs it\n",
                   mount_point.string(), std::strerror(errno));
        return std::nullopt;
    }
    return SmallTmpfs(mount_point);
}

SmallTmpfs::SmallTmpfs(SmallTmpfs&& other) noexcept : mount_point_(std::move(other.mount_point_)) {
    other.mount_point_.clear();
}

SmallTmpfs::~SmallTmpfs() {
    if (mount_point_.empty()) return;
    // Lazily: a daemon still holding a file must not leave the mount behind.
    ::umount2(mount_point_.c_str(), MNT_DETACH);
}

bool SmallTmpfs::fill(const std::string& name) const {
    const int fd = ::open((mount_point_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 'x');
    bool full = false;
    while (!full) {
        const ssize_t written = ::write(fd, block.data(), block.size());
        // Only ENOSPC counts as full. Any other error, or a write of zero bytes, stops the loop
        // with false, while a short positive write keeps filling.
        if (written < 0) full = errno == ENOSPC;
        if (written <= 0) break;
    }
    ::close(fd);
    return full;
}

}  // namespace vorlex::testing
