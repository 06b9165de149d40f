#include "simple_frames/frame_file.hpp"

#include <sys/stat.h>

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

// Failures are not reported: the frame file itself is complete.
void write_md5_file(const std::string& path, const gwf::Md5Digest& digest) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return;
    }
    const std::string line = gwf::to_hex(digest) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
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
    return FrameFileNames{stem + ".gwf", fmt::format("{}/.{}.gwf", directory, stem),
                          fmt::format("{}/{}.gwf", directory, stem),
                          fmt::format("{}/{}.md5", directory, stem)};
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
    write_md5_file(names.md5_path, *digest);
    return FrameWriteResult{size,
                            frame.channels().size(),
                            gps,
                            frame.duration(),
                            checksum_prefix,
                            header.run,
                            prefix,
                            names.file_name,
                            names.temp_path,
                            names.final_path};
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

std::expected<FrameWriteResult, Error> write_frame_file_and_rename(FrameData& frame,
                                                                   const std::string& directory,
                                                                   const std::string& prefix,
                                                                   std::uint64_t gps,
                                                                   SampleMemory samples) {
    auto result = write_frame_file(frame, directory, prefix, gps, samples);
    if (!result) {
        return result;
    }
    if (std::rename(result->temp_path.c_str(), result->final_path.c_str()) != 0) {
        return std::unexpected(Error{ErrorKind::Rename,
                                     fmt::format("error while renaming '{}' to '{}': {}",
                                                 result->temp_path, result->final_path,
                                                 std::strerror(errno))});
    }
    fmt::print(stderr, "wrote frame: {}\n", result->final_path);
    result->temp_path.clear();
    return result;
}

}  // namespace simple_frames
