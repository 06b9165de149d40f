#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "simple_frames/error.hpp"
#include "simple_frames/frame_data.hpp"

namespace simple_frames {

// The names of one frame file: for directory D, prefix P, GPS start G and
// duration T, "P-G-T.gwf", "D/.P-G-T.gwf", "D/P-G-T.gwf" and "D/P-G-T.md5".
struct FrameFileNames {
    std::string file_name;
    std::string temp_path;
    std::string final_path;
    std::string md5_path;
};

FrameFileNames frame_file_names(const std::string& directory, const std::string& prefix,
                                std::uint64_t gps, std::int64_t duration);

// The account of one written frame file.
struct FrameWriteResult {
    std::int64_t file_size = -1;  // as the file system reports it; -1 when it cannot
    std::uint64_t channel_count = 0;
    std::uint64_t gps = 0;
    std::int64_t duration = 0;
    // The first four bytes of the file's MD5 digest, little-endian.
    std::int32_t checksum_prefix = 0;
    std::int32_t run = 0;
    std::string prefix;
    std::string file_name;
    std::string temp_path;  // empty once the file has its final name
    std::string final_path;

    bool operator==(const FrameWriteResult&) const = default;
};

// What becomes of a frame's samples once they are in the file: a writer
// that drops the frame afterwards frees them channel by channel, so the
// frame's memory shrinks while it is written. The frame is then fit only to
// be destroyed: its channel views point at freed memory.
enum class SampleMemory { Keep, ReleaseAsWritten };

// Writes the frame under its temporary name (compressed, with checksums),
// computing its MD5 as it goes, and the MD5 file under its final name. A
// failed write removes its partial file. The directory must exist.
std::expected<FrameWriteResult, Error> write_frame(FrameData& frame, const std::string& directory,
                                                   const std::string& prefix, std::uint64_t gps,
                                                   SampleMemory samples = SampleMemory::Keep);

// Creates the last level of a missing directory, then writes the frame; the
// file keeps its temporary name.
std::expected<FrameWriteResult, Error> write_frame_file(FrameData& frame,
                                                        const std::string& directory,
                                                        const std::string& prefix,
                                                        std::uint64_t gps,
                                                        SampleMemory samples = SampleMemory::Keep);

// As write_frame_file, then gives the file its final name and reports it on
// standard error.
std::expected<FrameWriteResult, Error> write_frame_file_and_rename(FrameData& frame,
                                                                   const std::string& directory,
                                                                   const std::string& prefix,
                                                                   std::uint64_t gps,
                                                                   SampleMemory samples = SampleMemory::Keep);

}  // namespace simple_frames
