#pragma once

// A small tmpfs mounted for one test, to make a disk full or read-only for
// real. Mounting needs privileges: where it is refused the test says so and
// skips that case.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vorlex::testing {

class SmallTmpfs {
public:
    // Mounts `size_bytes` of tmpfs on `mount_point` (created if missing),
    // read-only when asked; nothing when mounting is refused, after a
    // printed note naming the reason.
    static std::optional<SmallTmpfs> mount(const std::filesystem::path& mount_point, std::uint64_t size_bytes,
                                           bool read_only = false);

    SmallTmpfs(SmallTmpfs&& other) noexcept;
    SmallTmpfs& operator=(SmallTmpfs&&) = delete;
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    ~SmallTmpfs();

    const std::filesystem::path& path() const { return mount_point_; }
    // Fills the free space with one file (`name` in the root) until writes
    // fail with ENOSPC; false when it could not.
    bool fill(const std::string& name) const;

private:
    explicit SmallTmpfs(std::filesystem::path mount_point) : mount_point_(std::move(mount_point)) {}
    std::filesystem::path mount_point_;
};

}  // namespace vorlex::testing
