#include "simple_frames/frame_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "frame_parts.hpp"
#include "gwf/frame_writer.hpp"
#include "gwf/leap_seconds.hpp"
#include "gwf/sink.hpp"

namespace simple_frames {

namespace {

// Compression scheme 6 at zlib level 1, with structure and file checksums.
constexpr gwf::Compression kFrameCompression{gwf::CompressionScheme::ZeroSuppressOtherwiseGzip,
                                             1};

Error frame_library_error(const gwf::Error& error) {
    return Error{ErrorKind::FrameLibrary, error.message()};
}

// The operating system's message, as the daemon shows OS errors.
std::string os_message(int error_number) {
    return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

std::expected<gwf::Md5Digest, Error> write_to_open_file(gwf::FrameH& header, gwf::FileSink& file,
                                                        SampleMemory samples) {
    gwf::Md5Sink md5(file);
    auto stream = gwf::FrameStreamWriter::create(md5, kFrameCompression);
    if (!stream) {
        return std::unexpected(frame_library_error(stream.error()));
    }
    auto written = samples == SampleMemory::ReleaseAsWritten
                       ? stream->write_frame_releasing_samples(header)
                       : stream->write_frame(header);
    if (written) {
        written = stream->close();
    }
    if (written) {
        written = file.close();
    }
    if (!written) {
        return std::unexpected(frame_library_error(written.error()));
    }
    return md5.digest();
}

// A write that fails after the file was created removes what it wrote.
std::expected<gwf::Md5Digest, Error> write_frame_stream(gwf::FrameH& header, const std::string& path,
                                                        SampleMemory samples) {
    auto file = gwf::FileSink::create(path);
    if (!file) {
        return std::unexpected(frame_library_error(file.error()));
    }
    auto digest = catching_frame_errors([&] { return write_to_open_file(header, *file, samples); });
    if (!digest) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return digest;
}

std::int64_t file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

// False when the file could not be written whole (a full disk); what was
// written of it is removed, so that no wrong digest stays beside the frame.
// The frame file itself is complete either way.
bool write_md5_file(const std::string& path, const gwf::Md5Digest& digest) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const std::string line = gwf::to_hex(digest) + "\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

std::expected<void, Error> ensure_directory(const std::string& directory) {
    std::error_code error;
    const bool exists = std::filesystem::exists(directory, error);
    if (error) {
        return std::unexpected(Error{ErrorKind::Directory, os_message(error.value())});
    }
    // One level only: a missing parent is an error. Another writer creating
    // the same directory at the same moment is not.
    if (!exists && ::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(Error{ErrorKind::Directory, os_message(errno)});
    }
    return {};
}

}  // namespace

FrameFileNames frame_file_names(const std::string& directory, const std::string& prefix,
                                std::uint64_t gps, std::int64_t duration) {
    const std::string stem = fmt::format("{}-{}-{}", prefix, gps, duration);
    return FrameFileNames{
        stem + ".gwf", fmt::format("{}/.{}.gwf", directory, stem), fmt::format("{}/{}.gwf", directory, stem),
        fmt::format("{}/{}.md5", directory, stem), fmt::format("{}/.{}.md5", directory, stem)};
}

std::expected<FrameWriteResult, Error> write_frame(FrameData& frame, const std::string& directory,
                                                   const std::string& prefix, std::uint64_t gps,
                                                   SampleMemory samples) {
    const FrameFileNames names = frame_file_names(directory, prefix, gps, frame.duration());
    if (gps > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(Error{ErrorKind::InvalidFrameShape,
                                     fmt::format("GPS time {} does not fit a frame header", gps)});
    }
    gwf::FrameH& header = frame.header();
    header.gtime_s = static_cast<std::uint32_t>(gps);
    header.gtime_n = 0;
    header.uleap_s = gwf::leap_seconds(gps);

    const auto digest = write_frame_stream(header, names.temp_path, samples);
    if (!digest) {
        return std::unexpected(digest.error());
    }
    const std::int64_t size = file_size(names.temp_path);
    std::int32_t checksum_prefix = 0;
    std::memcpy(&checksum_prefix, digest->data(), sizeof checksum_prefix);
    // The MD5 file beside a stored frame belongs to that frame.
    std::error_code ignored;
    const bool final_name_taken = std::filesystem::exists(names.final_path, ignored);
    const bool md5_written = write_md5_file(final_name_taken ? names.temp_md5_path : names.md5_path, *digest);
    return FrameWriteResult{size,
                            frame.channels().size(),
                            gps,
                            frame.duration(),
                            checksum_prefix,
                            header.run,
                            prefix,
                            names.file_name,
                            names.temp_path,
                            names.final_path,
                            md5_written};
}

std::expected<FrameWriteResult, Error> write_frame_file(FrameData& frame,
                                                        const std::string& directory,
                                                        const std::string& prefix,
                                                        std::uint64_t gps, SampleMemory samples) {
    if (auto ready = ensure_directory(directory); !ready) {
        return std::unexpected(ready.error());
    }
    return write_frame(frame, directory, prefix, gps, samples);
}

int rename_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename: a hard link fails just as
    // well when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

std::expected<FrameWriteResult, Error> write_frame_file_and_rename(FrameData& frame,
                                                                   const std::string& directory,
                                                                   const std::string& prefix,
                                                                   std::uint64_t gps,
                                                                   SampleMemory samples) {
    auto result = write_frame_file(frame, directory, prefix, gps, samples);
    if (!result) {
        return result;
    }
    const int error = rename_without_replacing(result->temp_path, result->final_path);
    if (error == EEXIST) {
        // A stored frame holds the final name: it and its MD5 file stay as
        // they are; the new frame is whole under its temporary name, its MD5
        // file beside it (write_frame saw the name taken).
        return result;
    }
    if (error != 0) {
        return std::unexpected(
            Error{ErrorKind::Rename, fmt::format("error while renaming '{}' to '{}': {}", result->temp_path,
                                                 result->final_path, std::strerror(error))});
    }
    fmt::print(stderr, "wrote frame: {}\n", result->final_path);
    result->temp_path.clear();
    return result;
}

}  // namespace simple_frames
