#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "simple_frames/error.hpp"
#include "simple_frames/frame_data.hpp"

namespace simple_frames {

// The names of one frame file: for directory D, prefix P, GPS start G and
// duration T, "P-G-T.gwf", "D/.P-G-T.gwf", "D/P-G-T.gwf", "D/P-G-T.md5" and
// "D/.P-G-T.md5", where the MD5 file goes when a stored frame already holds
// the final name.
struct FrameFileNames {
    std::string file_name;
    std::string temp_path;
    std::string final_path;
    std::string md5_path;
    std::string temp_md5_path;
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
    // Empty once the file has its final name; still set when the file keeps
    // its temporary name (see write_frame_file_and_rename).
    std::string temp_path;
    std::string final_path;
    // False when the MD5 file could not be written; none is left then.
    bool md5_written = true;

    bool operator==(const FrameWriteResult&) const = default;
};

// What becomes of a frame's samples once they are in the file: a writer
// that drops the frame afterwards frees them channel by channel, so the
// frame's memory shrinks while it is written. The frame is then fit only to
// be destroyed: its channel views point at freed memory.
enum class SampleMemory { Keep, ReleaseAsWritten };

// Writes the frame under its temporary name (compressed, with checksums),
// computing its MD5 as it goes, and the MD5 file under its final name, or
// under its temporary name when a frame file of the final name is stored
// already (that frame's MD5 file is not touched). A failed write removes its
// partial file. The directory must exist.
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

// Renames `from` to `to` unless `to` exists: a stored frame is never
// replaced. 0, or the error number (EEXIST when `to` exists).
int rename_without_replacing(const std::string& from, const std::string& to);

// As write_frame_file, then gives the file its final name and reports it on
// standard error ("wrote frame: <final path>"); temp_path is then empty.
// A file (or directory) of the final name that exists already is kept, and
// so is its MD5 file: the new file stays whole under its temporary name,
// with its MD5 file under the temporary MD5 name, and the result is returned
// with temp_path still set and nothing printed; the caller says so. Any other
// rename failure is an ErrorKind::Rename error (the file keeps its temporary
// name then too).
std::expected<FrameWriteResult, Error> write_frame_file_and_rename(FrameData& frame,
                                                                   const std::string& directory,
                                                                   const std::string& prefix,
                                                                   std::uint64_t gps,
                                                                   SampleMemory samples = SampleMemory::Keep);

}  // namespace simple_frames
