/*
 * Loads an entire frame file into memory and hands the bytes to reader::FileWalker, which parses
 * them into a FrameFile. Both entry points reset checksums_ first, so it only ever describes the
 * most recent read.
 */
#include "gwf/frame_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "reader/file_walker.hpp"

namespace gwf {

namespace {

std::expected<std::vector<std::byte>, Error> read_whole_file(const std::filesystem::path& path) {
    // The message reads errno when fail is called, so fail must run right after the call that
    // failed.
    const auto fail = [&](std::string_view what) {
        return std::unexpected(Error{ErrorKind::FileRead,
                                     fmt::format("{}: {}: {}", path.string(), what, std::strerror(errno))});
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail("open");
    }
    // The descriptor is closed on every return path, the failing ones included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return fail("stat");
    }
    if (!S_ISREG(info.st_mode)) {
        // Setting errno here makes the message end in the text for EINVAL, since no system call
        // failed.
        errno = EINVAL;
        return fail("not a regular file");
    }
    // The buffer is sized from the file's length when it was opened. Short reads are repeated
    // until that many bytes arrive or end of file comes first.
    std::vector<std::byte> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail("read");
        }
        if (n == 0) {
            bytes.resize(done);  // shrank while being read
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace

std::expected<FrameFile, Error> FrameFileReader::read_file(const std::filesystem::path& path) {
    checksums_ = {};
    auto bytes = read_whole_file(path);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return read_bytes(std::move(*bytes));
}

std::expected<FrameFile, Error> FrameFileReader::read_bytes(std::vector<std::byte> bytes) {
    checksums_ = {};
    FrameFile file;
    file.bytes = std::move(bytes);
    // The walker parses file.bytes into file and records the checksum results in checksums_.
    reader::FileWalker walker(file, options_, checksums_);
    if (auto walked = walker.walk(); !walked) {
        return std::unexpected(walked.error());
    }
    return file;
}

}  // namespace gwf
