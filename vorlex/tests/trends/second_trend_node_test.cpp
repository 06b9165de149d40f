/*
 * Tests SecondTrender::step, which turns one second of input-loop channels into a table of trend
 * points sorted by name. The name table is reused while the channel list stays the same and is
 * rebuilt when the list changes. A trender built with 3 in place of 0, which splits the work over
 * helpers, must give the same points as one that works alone.
 */
#include "vorlex/trends/second_trend_node.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorlex::trends {
namespace {

using ifo_stream::ChannelSamples;
using input_loop::InputLoopOutput;
using trend_common::TrendValue;

ChannelSamples channel(std::string name, std::vector<std::int32_t> samples) {
    ChannelSamples c;
    c.samples = std::move(samples);
    c.name = std::move(name);
    return c;
}

// The channel list is an empty summary and gps defaults to 1000, so each result depends only on
// the channels passed in.
InputLoopOutput second_of(std::vector<ChannelSamples> channels, std::uint64_t gps = 1000,
                          RunNumberSet run_numbers = RunNumberSet::single(0)) {
    InputLoopOutput second;
    second.run_numbers = std::move(run_numbers);
    second.channel_list = std::make_shared<const simple_frames::ChannelListSummary>();
    second.channels = std::make_shared<const std::vector<ChannelSamples>>(std::move(channels));
    second.gps = gps;
    return second;
}

TEST(SecondTrender, PointsAreInNameOrderAndKeepTheirInputPosition) {
    SecondTrender trender(TrendSource::FrontEnd, 0);
    ChannelSamples complex;
    complex.name = "X1:AA";
    complex.samples = std::vector<std::complex<float>>(4);
    auto cell = make_run_number_cell(5);
    // Input positions are X1:C 0, X1:A 1, the complex channel 2, X1:B 3 and the second X1:A 4.
    // After sorting, X1:A is the one at position 4 with maximum 9, X1:B is at 3 and X1:C at 0.
    // X1:AA is complex, so it is left out of the names.
    const auto output = trender.step(second_of(
        {channel("X1:C", {3}), channel("X1:A", {1}), complex, channel("X1:B", {2}), channel("X1:A", {9})}, 1234,
        RunNumberSet::list({cell})));
    EXPECT_EQ(output->gps, 1234u);
    EXPECT_EQ(*output->points.names, (trend_common::TrendNames{"X1:A", "X1:B", "X1:C"}));
    // The later of two channels with one name wins; the complex one has no point.
    EXPECT_EQ(output->points.points[0].index, 4u);
    EXPECT_EQ(output->points.points[0].max, TrendValue(std::int32_t{9}));
    EXPECT_EQ(output->points.points[1].index, 3u);
    EXPECT_EQ(output->points.points[2].index, 0u);
    EXPECT_EQ(output->points.find("X1:B"), &output->points.points[1]);
    EXPECT_EQ(output->points.find("X1:AA"), nullptr);
    // The run-number cells are shared, not copied.
    ASSERT_FALSE(output->run_numbers.is_single());
    EXPECT_EQ(output->run_numbers.cells().front(), cell);
}

TEST(SecondTrender, ANewChannelListGetsANewTable) {
    SecondTrender trender(TrendSource::FrontEnd, 0);
    const auto first = trender.step(second_of({channel("X1:B", {1}), channel("X1:A", {2})}));
    const auto same = trender.step(second_of({channel("X1:B", {3}), channel("X1:A", {4})}, 1001));
    // This compares the shared pointers, not the table contents, so it shows the second step kept
    // the first step's name table object.
    EXPECT_EQ(first->points.names, same->points.names);  // reused
    EXPECT_EQ(same->points.find("X1:A")->max, TrendValue(std::int32_t{4}));
    // Replacing X1:A with X1:C changes the list, so a new table is built. X1:C sits at input
    // position 1 and so gets index 1.
    const auto changed = trender.step(second_of({channel("X1:B", {5}), channel("X1:C", {6})}, 1002));
    EXPECT_EQ(*changed->points.names, (trend_common::TrendNames{"X1:B", "X1:C"}));
    EXPECT_EQ(changed->points.find("X1:C")->index, 1u);
    EXPECT_EQ(changed->points.find("X1:C")->max, TrendValue(std::int32_t{6}));
}

// A second large enough to be split over helpers gives exactly the points
// of the node's thread alone.
TEST(SecondTrender, SplittingOverHelpersChangesNoPoint) {
    std::vector<ChannelSamples> channels;
    // 300 channels of 2048 doubles each. Since 7919 is prime and does not divide 300, k * 7919 %
    // 300 visits every number from 0 to 299 once. The names are therefore unique but out of input
    // order, so sorting has to reorder them.
    for (int k = 0; k < 300; ++k) {
        std::vector<double> values(2048);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(k * 0.37 + i * 1.3) * (k + 1);
        ChannelSamples c;
        c.samples = std::move(values);
        c.name = "X1:CH" + std::to_string(k * 7919 % 300);
        channels.push_back(std::move(c));
    }
    const auto second = second_of(std::move(channels));
    SecondTrender alone(TrendSource::FrontEnd, 0);
    SecondTrender split(TrendSource::FrontEnd, 3);
    const auto expected = alone.step(second);
    // Stepping the split trender three times on the same second checks that later rounds repeat
    // the first, with their reused state.
    for (int round = 0; round < 3; ++round) {
        const auto got = split.step(second);
        EXPECT_EQ(*got->points.names, *expected->points.names);
        EXPECT_EQ(got->points.points, expected->points.points);
    }
}

}  // namespace
}  // namespace vorlex::trends
