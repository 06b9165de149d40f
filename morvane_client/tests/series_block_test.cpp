/*
 * Tests SeriesBlock: a start time plus channel descriptions and their sample series, keyed by
 * channel name. end_time uses one reference channel: the highest rate wins, and ties go to the
 * smallest name. It adds samples / rate seconds to the start, truncated to whole nanoseconds. A
 * non-positive rate or a result past the int64 maximum gives nullopt. A reference channel with no
 * series gives the start itself.
 */
#include "morvane_client/series_block.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace morvane_client {
namespace {

constexpr std::int64_t kSecond = kNanosecondsPerSecond;

// Puts a Float32 channel and `samples` ones under the same name in both maps.
void add_channel(SeriesBlock& block, const std::string& name, std::int32_t rate, std::size_t samples) {
    block.channels[name] = BlockChannel{name, rate, StreamDataType::Float32};
    block.series.emplace(name, Series(std::vector<float>(samples, 1.0f)));
}

TEST(SeriesBlock, NewBlockHasItsTimeAndNothingElse) {
    SeriesBlock block(-42);
    EXPECT_EQ(block.time, -42);
    EXPECT_TRUE(block.series.empty());
    EXPECT_TRUE(block.channels.empty());
    EXPECT_EQ(block.duration, 0.0);
    EXPECT_EQ(block.end_time(), -42);
}

// Rate alone picks the reference, not sample count. One sample at 16 Hz ends at 100 s + 62 500 000
// ns.
TEST(SeriesBlock, EndTimeFollowsTheHighestRateChannel) {
    SeriesBlock block(100 * kSecond);
    add_channel(block, "slow", 1, 0);  // a 1 Hz channel holds nothing in a 1/16 s block
    add_channel(block, "fast", 16, 1);
    add_channel(block, "mid", 8, 0);
    EXPECT_EQ(block.reference_channel()->name, "fast");
    EXPECT_EQ(block.end_time(), 100 * kSecond + kSecond / 16);
}

// "a" has 24 samples at 16 Hz, which is 1.5 s. "b" with its 8 samples would have given only 0.5 s.
TEST(SeriesBlock, EqualRatesPickTheSmallestName) {
    SeriesBlock block(0);
    add_channel(block, "b", 16, 8);
    add_channel(block, "a", 16, 24);
    EXPECT_EQ(block.reference_channel()->name, "a");
    EXPECT_EQ(block.end_time(), kSecond + kSecond / 2);
}

TEST(SeriesBlock, EndTimeCases) {
    struct Case {
        const char* what;
        std::int32_t rate;
        std::size_t samples;
        std::optional<std::int64_t> end;  // from time 5 s
    };
    // One sample at 3 Hz is 333 333 333.3 ns, truncated to 333333333.
    const Case cases[] = {
        {"one second", 16, 16, 6 * kSecond},
        {"one and a half", 2048, 3072, 6 * kSecond + kSecond / 2},
        {"truncated division", 3, 1, 5 * kSecond + 333333333},
        {"no samples", 16, 0, 5 * kSecond},
        {"zero rate", 0, 16, std::nullopt},
        {"negative rate", -16, 16, std::nullopt},
    };
    for (const Case& c : cases) {
        SeriesBlock block(5 * kSecond);
        add_channel(block, "X1:A", c.rate, c.samples);
        EXPECT_EQ(block.end_time(), c.end) << c.what;
    }
}

TEST(SeriesBlock, EndTimeWithoutTheReferenceSeriesIsTheStart) {
    SeriesBlock block(7);
    block.channels["X1:A"] = BlockChannel{"X1:A", 16, StreamDataType::Int8};
    EXPECT_EQ(block.end_time(), 7);
}

// Ten nanoseconds below the int64 maximum, plus one second, overflows, so no end is given instead
// of a wrapped value.
TEST(SeriesBlock, EndTimePastTheLargestTimeIsNothing) {
    SeriesBlock block(std::numeric_limits<std::int64_t>::max() - 10);
    add_channel(block, "X1:A", 1, 1);
    EXPECT_EQ(block.end_time(), std::nullopt);
}

}  // namespace
}  // namespace morvane_client
