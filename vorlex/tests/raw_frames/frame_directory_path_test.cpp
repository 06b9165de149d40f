/*
 * Checks frame_directory_path for each layout: Simple keeps the directory, GpsBased appends the
 * start second divided by 100000, and PrefixAndGpsBased appends the prefix, a dash and that
 * quotient.
 */
#include "vorlex/raw_frames/frame_directory_path.hpp"

#include <gtest/gtest.h>

namespace vorlex {
namespace {

TEST(FrameDirectoryPath, AppliesEachLayoutToTheStartSecond) {
    using Layout = FrameDirectory::Layout;
    struct Case {
        FrameDirectory layout;
        std::uint64_t start;
        std::string expected;
    };
    const Case cases[] = {
        {{Layout::Simple, "X-X1_R", "frames/raw"}, 312345, "frames/raw"},
        {{Layout::GpsBased, "X-X1_R", "frames/raw"}, 312345, "frames/raw/3"},
        {{Layout::GpsBased, "X-X1_R", "frames/raw"}, 99999, "frames/raw/0"},
        {{Layout::PrefixAndGpsBased, "X-X1_R", "frames/raw"}, 312345, "frames/raw/X-X1_R-3"},
        {{Layout::PrefixAndGpsBased, "X-X1_R", "/data/"}, 1400000000, "/data//X-X1_R-14000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame_directory_path(c.layout, c.start), c.expected) << c.start;
    }
}

}  // namespace
}  // namespace vorlex
