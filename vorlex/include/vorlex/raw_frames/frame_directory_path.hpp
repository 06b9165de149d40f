#pragma once

#include <cstdint>
#include <string>

#include "vorlex/core/config_info.hpp"

namespace vorlex {

// The directory that holds the frame starting at GPS second `start`, with the
// output's layout applied: the directory itself, "<directory>/<start / 100000>"
// or "<directory>/<frame_prefix>-<start / 100000>".
std::string frame_directory_path(const FrameDirectory& layout, std::uint64_t start);

}  // namespace vorlex
