/*
 * Tests shmem_open and its helpers on POSIX shared-memory objects. The cases cover refusal of a
 * null name or zero size, creation at size_mb megabytes, two handles sharing bytes, refusal of a
 * differing size, the name-length limit, and the mbuf path falling back to a POSIX object. Each
 * ShmName is unlinked before and after use, so a run never meets leftovers.
 */
#include "ifo_stream/shmem.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shm_name.hpp"

namespace ifo_stream {
namespace {

using testing::ShmName;

// Opens the object separately and read-only, so the check sees what the system holds without
// creating or resizing it; -1 means no such object exists.
off_t object_size(const std::string& object) {
    int fd = shm_open(object.c_str(), O_RDONLY, 0);
    if (fd < 0) return -1;
    struct stat status{};
    fstat(fd, &status);
    close(fd);
    return status.st_size;
}

TEST(Shmem, NullNameOrZeroSize) {
    EXPECT_EQ(shmem_open(nullptr, 1), nullptr);
    ShmName shm;
    EXPECT_EQ(shmem_open(("shm://" + shm.name()).c_str(), 0), nullptr);
    EXPECT_EQ(shmem_data(nullptr), nullptr);
    EXPECT_EQ(shmem_size_mb(nullptr), 0u);
}

TEST(Shmem, PosixObjectIsCreatedSizedAndShared) {
    ShmName shm;
    auto first = shmem_open(("shm://" + shm.name()).c_str(), 2);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, ShmemKind::PosixSharedMemory);
    EXPECT_EQ(shmem_size_mb(first.get()), 2u);
    EXPECT_EQ(std::string(first->object_name.data()), shm.object());
    // The size in bytes is size_mb << 20, so 2 MB gives 2097152.
    EXPECT_EQ(object_size(shm.object()), 2 * 1048576);
    // The same object, mapped twice.
    auto second = shmem_open(("shm://" + shm.name()).c_str(), 2);
    ASSERT_NE(second, nullptr);
    std::memcpy(shmem_data(first.get()), "front", 5);
    EXPECT_EQ(std::memcmp(shmem_data(second.get()), "front", 5), 0);
    // The second handle reports the byte size of the object it found.
    EXPECT_EQ(shmem_object_size(second.get()), 2u * 1048576);
    // Another size than the existing object's: refused, with both sizes. Closing leaves the object.
    for (std::uint64_t size_mb : {1u, 3u}) {
        std::string failure;
        EXPECT_EQ(shmem_open(("shm://" + shm.name()).c_str(), size_mb, &failure), nullptr);
        EXPECT_EQ(failure, fmt::format("the shared-memory object {} holds 2097152 bytes (2 MB), not the {} bytes ({} "
                                       "MB) that size_mb={} gives",
                                       shm.object(), size_mb << 20, size_mb, size_mb));
    }
    // Closing unmaps the object but does not unlink it.
    shmem_close(std::move(first));
    EXPECT_EQ(object_size(shm.object()), 2 * 1048576);
}

TEST(Shmem, PosixNameLength) {
    EXPECT_EQ(shmem_open("shm://", 1), nullptr);
    // The name has 32 characters: "ifo_test_" followed by 23 'n'.
    std::string longest(32, 'n');
    longest.replace(0, 9, "ifo_test_");
    // A leftover of another size would make the open fail.
    shm_unlink(("/" + longest).c_str());
    auto handle = shmem_open(("shm://" + longest).c_str(), 1);
    EXPECT_NE(handle, nullptr);
    shm_unlink(("/" + longest).c_str());
    EXPECT_EQ(shmem_open(("shm://" + longest + "x").c_str(), 1), nullptr);
}

TEST(Shmem, MemoryBufferNameLengthIsCheckedFirst) {
    // The cases are an empty mbuf name, 33 characters after the scheme, and a bare 33-character
    // name, which shows that a name without a scheme is also checked as an mbuf name.
    for (std::string name : {std::string("mbuf://"), "mbuf://" + std::string(33, 'x'), std::string(33, 'x')}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(shmem_open(name.c_str(), 1), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mbuf name NULL or too long\n");
    }
}

TEST(Shmem, MemoryBufferFallsBackToPosixObjectWithoutTheDevice) {
    struct stat status{};
    // When the device exists, the open would use it instead of a POSIX object.
    if (stat("/dev/mbuf", &status) == 0) GTEST_SKIP() << "the memory-buffer device exists here";
    ShmName shm;
    // The prefixed name and the bare name both land on the same object, "/" plus the name, and the
    // second open reuses the first.
    for (std::string name : {"mbuf://" + shm.name(), shm.name()}) {
        auto handle = shmem_open(name.c_str(), 1);
        ASSERT_NE(handle, nullptr) << name;
        EXPECT_EQ(handle->kind, ShmemKind::PosixSharedMemory);
        EXPECT_EQ(std::string(handle->object_name.data()), shm.object());
    }
    EXPECT_EQ(object_size(shm.object()), 1048576);
}

}  // namespace
}  // namespace ifo_stream
