#include "gwf/background_md5.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(BackgroundMd5, EqualsTheDirectDigestForPiecesOfEverySizeAndMidwayDigests) {
    std::mt19937 rng(17);
    std::vector<std::byte> data(9 << 20);
    for (auto& b : data) {
        b = std::byte(rng() & 0xFF);
    }
    gwf::BackgroundMd5 background;
    gwf::Md5 direct;
    EXPECT_EQ(background.digest(), direct.digest());  // nothing fed yet
    // Pieces from empty to several chunks long, so that chunks fill up,
    // wait for one another and are handed over part-filled by a digest.
    const std::size_t pieces[] = {0, 1, 13, 4096, (1 << 20) - 1, 1 << 20, 1, (3 << 20) + 7, 100};
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        const auto piece = std::span(data).subspan(at, n);
        background.update(piece);
        direct.update(piece);
        at += n;
        EXPECT_EQ(background.digest(), direct.digest()) << "after " << at << " bytes";
    }
    const auto rest = std::span(data).subspan(at);
    background.update(rest);
    direct.update(rest);
    EXPECT_EQ(background.digest(), direct.digest());
}

}  // namespace
