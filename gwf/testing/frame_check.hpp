#pragma once

// Test support: reads a written frame file back with our own reader,
// verifying every checksum and decoding every vector, and where the
// independent checker is at hand (../shared/tools/gwfcheck.py) runs it on the
// file as well.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gwf/frame_reader.hpp"
#include "gwfcheck_runner.hpp"

namespace gwf::testing {

struct ReadBack {
    std::optional<FrameFile> file;
    ChecksumReport checksums;
    // What our reader or the independent checker found wrong; empty when
    // the file is sound, every structure carries a CRC and the file CRC holds.
    std::string problems;

    bool ok() const { return problems.empty(); }
    const StoredFrame& frame(std::size_t index = 0) const { return file->frames.at(index); }
    const StoredAdc* adc(std::string_view name, std::size_t frame_index = 0) const;
    const StoredProc* proc(std::string_view name, std::size_t frame_index = 0) const;
    // The decoded elements of a vector of the file (host byte order).
    std::vector<std::byte> data(const StoredVect& vect) const;
};

ReadBack read_back(const std::filesystem::path& file);

// gwfcheck.py --json --require-crc on the file, or nothing (with a printed
// note) where the checker is not beside the checkout.
std::optional<CheckResult> independent_check(const std::filesystem::path& file, int samples = 5);

// A file's bytes ("" when it cannot be read).
std::string file_bytes(const std::filesystem::path& path);

// What the MD5 file beside a frame file must hold: the file's MD5 in
// lower-case hexadecimal and a newline.
std::string md5_line(const std::filesystem::path& file);

}  // namespace gwf::testing
