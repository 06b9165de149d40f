#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "gwf/error.hpp"
#include "gwf/frame_reader.hpp"
#include "parsed_structure.hpp"

namespace gwf::reader {

struct StructureStart {
    std::uint64_t offset = 0;
    bool dictionary = false;  // an FrSH or FrSE
};

// Compares a table of contents with the frames read: each frame's start
// (its FrameH, or the dictionary records right before it), and the position
// of every indexed ADC and processed channel in every frame. `starts` lists
// every structure of the file in file order.
std::expected<void, Error> check_table_of_contents(const ParsedStructure& toc,
                                                   std::span<const StoredFrame> frames,
                                                   std::span<const StructureStart> starts);

}  // namespace gwf::reader
