#include "vorlex/raw_frames/frame_directory_path.hpp"

#include <fmt/format.h>

namespace vorlex {

std::string frame_directory_path(const FrameDirectory& layout, std::uint64_t start) {
    // One sub-directory per 100000 seconds (a little over a day) keeps
    // directory listings short.
    const std::uint64_t bucket = start / 100000;
    switch (layout.layout) {
        case FrameDirectory::Layout::Simple: return layout.directory;
        case FrameDirectory::Layout::GpsBased: return fmt::format("{}/{}", layout.directory, bucket);
        case FrameDirectory::Layout::PrefixAndGpsBased:
            return fmt::format("{}/{}-{}", layout.directory, layout.frame_prefix, bucket);
    }
    return layout.directory;
}

}  // namespace vorlex
