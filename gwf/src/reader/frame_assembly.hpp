#pragma once

#include <expected>
#include <span>

#include "gwf/error.hpp"
#include "gwf/frame_reader.hpp"
#include "parsed_structure.hpp"

namespace gwf::reader {

// Builds a frame from its structures, FrameH first and FrEndOfFrame last,
// by following their pointers. Every pointer of every structure must name a
// structure of the frame of the class its field names.
std::expected<StoredFrame, Error> assemble_frame(std::span<const ParsedStructure> structures);

}  // namespace gwf::reader
