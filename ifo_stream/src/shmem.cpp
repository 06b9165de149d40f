#include "ifo_stream/shmem.hpp"

#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "print_line.hpp"

namespace ifo_stream {
namespace {

// 2^20, so shmem_size_mb's shift by 20 undoes this multiplication exactly.
constexpr std::uint64_t kBytesPerMb = 1048576;
// The request's name field has one byte more than this, so a 32-byte name still ends in a zero.
constexpr std::size_t kMaxNameLength = 32;
constexpr const char* kDevicePath = "/dev/mbuf";

// The device's allocate request: size in bytes and a zero-terminated name.
struct MbufAllocateRequest {
    std::uint64_t size;
    char name[kMaxNameLength + 1];
};
// 8 bytes of size plus 33 of name is 41, padded to 48 by the uint64_t member's alignment.
static_assert(sizeof(MbufAllocateRequest) == 48);
constexpr unsigned long kMbufAllocate = 0x40300001;  // write, type 0, number 1, 48 bytes

// Empty names and names over 32 bytes are refused on both routes.
bool valid_name(std::string_view name) { return !name.empty() && name.size() <= kMaxNameLength; }

std::optional<std::uint64_t> size_in_bytes(std::uint64_t size_mb) {
    // Refuses any size whose byte count would not fit in 64 bits: (2^64-1)/2^20 floors to 2^44-1,
    // so size_mb of 2^44 gives nothing.
    if (size_mb > std::numeric_limits<std::uint64_t>::max() / kBytesPerMb) return std::nullopt;
    return size_mb * kBytesPerMb;
}

bool map(ShmemHandle& handle, std::uint64_t bytes) {
    // Where size_t is narrower than 64 bits, a byte count beyond it cannot be passed to mmap.
    if (bytes > std::numeric_limits<std::size_t>::max()) return false;
    // MAP_SHARED lets this process see what the front ends write into the same object.
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, handle.descriptor, 0);
    if (address == MAP_FAILED) return false;
    // Set only on success, so the destructor unmaps only a mapping that exists.
    handle.address = address;
    return true;
}

ShmemPtr open_posix_object(std::string_view name, std::uint64_t size_mb, std::string* failure) {
    auto bytes = size_in_bytes(size_mb);
    // ftruncate takes off_t, so a byte count beyond its range could not size the object.
    if (!valid_name(name) || !bytes || *bytes > std::uint64_t(std::numeric_limits<off_t>::max())) {
        return nullptr;
    }
    auto handle = std::make_unique<ShmemHandle>();
    handle->kind = ShmemKind::PosixSharedMemory;
    // The object name is the buffer name with a leading '/', the form shm_open takes.
    handle->object_name[0] = '/';
    std::memcpy(handle->object_name.data() + 1, name.data(), name.size());

    // Without O_EXCL this opens an existing object or creates one; the 0666 mode is still narrowed
    // by the umask.
    handle->descriptor = shm_open(handle->object_name.data(), O_RDWR | O_CREAT, 0666);
    // Each early return drops the handle, and its destructor closes the descriptor opened so far.
    if (handle->descriptor < 0) return nullptr;
    struct stat status{};
    if (fstat(handle->descriptor, &status) != 0) return nullptr;
    if (status.st_size == 0) {
        // A new object: give it the requested size.
        if (ftruncate(handle->descriptor, off_t(*bytes)) != 0) return nullptr;
    } else if (std::uint64_t(status.st_size) != *bytes) {
        // The front ends lay their cycle blocks out over the whole object: any
        // other size than ours puts blocks where we do not look.
        if (failure != nullptr) {
            *failure = fmt::format("the shared-memory object {} holds {} bytes ({} MB), not the {} bytes ({} MB) "
                                   "that size_mb={} gives",
                                   handle->object_name.data(), status.st_size, double(status.st_size) / kBytesPerMb,
                                   *bytes, size_mb, size_mb);
        }
        return nullptr;
    }
    // Stored before mapping so the destructor unmaps the right length.
    handle->size = *bytes;
    if (!map(*handle, *bytes)) return nullptr;
    return handle;
}

bool device_present() {
    struct stat status{};
    return stat(kDevicePath, &status) == 0;
}

// Takes the name without prefix, checks it, and allocates and maps a device buffer of the given
// size.
ShmemPtr open_memory_buffer(std::string_view name, std::uint64_t size_mb, std::string* failure) {
    if (!valid_name(name)) {
        detail::print_line(stderr, "mbuf name NULL or too long");
        return nullptr;
    }
    if (!device_present()) {
        // Static, so only the first absent-device fallback in the process is announced, whatever
        // its name.
        static std::once_flag announced;
        std::call_once(announced, [&] {
            detail::print_line(stderr, fmt::format("{} is not present: mbuf buffer {} uses the POSIX "
                                                   "shared-memory object /{}",
                                                   kDevicePath, name, name));
        });
        // The fallback passes failure through, so a size mismatch on the POSIX object is still
        // explained.
        return open_posix_object(name, size_mb, failure);
    }
    auto bytes = size_in_bytes(size_mb);
    if (!bytes) return nullptr;
    auto handle = std::make_unique<ShmemHandle>();
    handle->kind = ShmemKind::MemoryBufferDevice;

    handle->descriptor = open(kDevicePath, O_RDWR | O_SYNC);
    if (handle->descriptor < 0) {
        detail::print_line(stderr, "Couldn't open /dev/mbuf read/write");
        return nullptr;
    }
    MbufAllocateRequest request{};
    request.size = *bytes;
    std::memcpy(request.name, name.data(), name.size());
    // The device answers with the granted length, or with a negative value on error.
    std::int32_t granted = ioctl(handle->descriptor, kMbufAllocate, &request);
    // A grant below the request is refused. For example, 4 MB asks for 4194304 bytes, and a grant
    // of 1048576 fails here.
    if (std::int64_t(granted) < 0 || std::uint64_t(granted) < *bytes) {
        detail::print_line(stderr, fmt::format("Returned buffer length ({}) was less than the requested size ({})",
                                               granted, *bytes));
        return nullptr;
    }
    handle->size = *bytes;
    if (!map(*handle, *bytes)) {
        detail::print_line(stderr, "Mapping to mbuf failed");
        return nullptr;
    }
    return handle;
}

}  // namespace

// Unmaps before closing, and skips each step whose resource was never obtained.
ShmemHandle::~ShmemHandle() {
    if (address != nullptr) munmap(address, size);
    if (descriptor >= 0) close(descriptor);
}

ShmemPtr shmem_open(const char* name, std::uint64_t size_mb, std::string* failure) {
    // A null name or a zero size opens nothing.
    if (name == nullptr || size_mb == 0) return nullptr;
    std::string_view text(name);
    constexpr std::string_view kMbuf = "mbuf://";
    constexpr std::string_view kShm = "shm://";
    if (text.starts_with(kMbuf)) return open_memory_buffer(text.substr(kMbuf.size()), size_mb, failure);
    if (text.starts_with(kShm)) return open_posix_object(text.substr(kShm.size()), size_mb, failure);
    // A name with no prefix takes the device route, including its POSIX fallback.
    return open_memory_buffer(text, size_mb, failure);
}

// Taking the pointer by value and resetting it runs the destructor here.
void shmem_close(ShmemPtr handle) { handle.reset(); }

void* shmem_data(const ShmemHandle* handle) { return handle ? handle->address : nullptr; }

std::uint64_t shmem_size_mb(const ShmemHandle* handle) { return handle ? handle->size >> 20 : 0; }

// Re-reads the object's current length, so a cut made by another process shows up. The updater
// compares it with the mapped size before reading. Device handles give nothing.
std::optional<std::uint64_t> shmem_object_size(const ShmemHandle* handle) {
    if (handle == nullptr || handle->kind != ShmemKind::PosixSharedMemory) return std::nullopt;
    struct stat status{};
    if (fstat(handle->descriptor, &status) != 0) return std::nullopt;
    return std::uint64_t(status.st_size);
}

}  // namespace ifo_stream
