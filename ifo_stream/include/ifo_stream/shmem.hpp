#pragma once

// Opening the front ends' shared-memory buffer by name and size.
//
//   "mbuf://NAME" or "NAME"  the memory-buffer device /dev/mbuf; where the device
//                            is absent, the POSIX shared-memory object "/NAME"
//   "shm://NAME"             the POSIX shared-memory object "/NAME" (created if missing)

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ifo_stream {

enum class ShmemKind : std::uint32_t {
    MemoryBufferDevice = 0,
    PosixSharedMemory = 1,
};

// One mapped buffer. Destroying it unmaps the memory and closes the descriptor;
// the buffer or object itself stays.
struct ShmemHandle {
    ShmemKind kind = ShmemKind::MemoryBufferDevice;
    void* address = nullptr;  // null until mapped
    std::uint64_t size = 0;   // mapped bytes
    int descriptor = -1;
    std::array<char, 34> object_name{};  // "/NAME" for POSIX shared memory

    ShmemHandle() = default;
    ShmemHandle(const ShmemHandle&) = delete;
    ShmemHandle& operator=(const ShmemHandle&) = delete;
    ~ShmemHandle();
};

using ShmemPtr = std::unique_ptr<ShmemHandle>;

// Null on failure (the device path explains why on standard error). When
// `failure` is given it receives the reason, for failures that have one: a
// POSIX object whose size is not `size_mb` is refused with both sizes.
ShmemPtr shmem_open(const char* name, std::uint64_t size_mb, std::string* failure = nullptr);
void shmem_close(ShmemPtr handle);
// Mapped address, or null for a null handle.
void* shmem_data(const ShmemHandle* handle);
// Mapped size in megabytes, or 0 for a null handle.
std::uint64_t shmem_size_mb(const ShmemHandle* handle);
// The size of a POSIX shared-memory object now: it may have been cut below the
// mapping by another process. Nothing for the device, whose size is fixed.
std::optional<std::uint64_t> shmem_object_size(const ShmemHandle* handle);

}  // namespace ifo_stream
