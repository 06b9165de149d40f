#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gwf/frame_reader.hpp"
#include "samples.hpp"

namespace frame_dump {

struct DumpSettings {
    bool check = false;
    std::uint64_t samples = 5;  // kAllSamples for every sample
    std::vector<std::string> channels;  // empty: every channel
};

// What was read from one file: its frames, or why it could not be read;
// with --check also the checksums, and every vector decoded once to prove it
// expands.
struct FileDump {
    std::string path;
    std::optional<gwf::FrameFile> file;
    std::optional<std::string> error;
    gwf::ChecksumReport checksums;
    // The first samples of each listed vector, by the vector's offset; with
    // kAllSamples they are decoded again when printed instead of kept.
    std::unordered_map<std::uint64_t, std::vector<Sample>> samples;
};

FileDump dump_file(const std::string& path, const DumpSettings& settings);

bool is_listed(const std::string& channel, const DumpSettings& settings);

// A listed vector's samples as the printers show them.
std::vector<Sample> vector_samples(const FileDump& dump, const gwf::StoredVect& vect,
                                   const DumpSettings& settings);

}  // namespace frame_dump
