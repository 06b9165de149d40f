/*
 * Tests how TrendAccumulator gathers per-second or per-minute trend points into frames of a fixed
 * length. The points_at helper builds a TrendOutput with one point per named channel, and
 * series_of looks up a channel in the finished frame. Each call returns an expected: an error for
 * a gap or a misaligned time, an empty value while a frame is still filling, and the frame once
 * its last slot arrives. The tests cover leading zero slots, channels that appear or vanish, type
 * changes, and run numbers that are resolved later.
 */
#include "vorlex/trends/trend_accumulator.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trends/trend_test_points.hpp"

namespace vorlex::trends {
namespace {

using trend_common::TrendOutput;
using trend_common::TrendPoint;
using trend_common::TrendSeries;
using trend_common::TrendValueType;

using testing::point;

// Points for the named channels, each holding `value`.
template <std::uint64_t N>
TrendOutput<N> points_at(std::uint64_t gps, std::vector<std::string> names, double value,
                         RunNumberSet run_numbers = RunNumberSet::single(0)) {
    TrendOutput<N> output;
    output.gps = gps;
    output.run_numbers = std::move(run_numbers);
    // Each point's index is its position in `names`, so the points and the shared name list stay
    // paired by position.
    for (std::size_t i = 0; i < names.size(); ++i) output.points.points.push_back(point(value, TrendValueType::Int32, i));
    output.points.names = std::make_shared<const trend_common::TrendNames>(std::move(names));
    return output;
}

// Searches the channels in order and throws if the name is missing, so a lost channel fails the
// test instead of reading a dangling reference.
const TrendSeries& series_of(const trend_common::TrendFrameInfo<1>& frame, const std::string& name) {
    for (const auto& channel : frame.channels) {
        if (channel.name == name) return channel.series;
    }
    throw std::runtime_error("no series " + name);
}

TEST(TrendAccumulator, AFirstFrameStartedMidwayHasLeadingZeros) {
    TrendAccumulator<1> accumulator(60, false);
    // Seconds 125 through 178 are each accepted, but none of them completes the 60-second frame.
    for (std::uint64_t gps = 125; gps < 179; ++gps) {
        auto result = accumulator.call(points_at<1>(gps, {"X1:A"}, 3.0));
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->has_value());
    }
    // Second 179 is the last slot of [120, 180), so this call returns the frame. The start 125 is
    // rounded down to 120, and slots 0 to 4 (seconds 120 to 124) are left at zero.
    auto frame = accumulator.call(points_at<1>(179, {"X1:A"}, 3.0));
    ASSERT_TRUE(frame.has_value() && frame->has_value());
    const auto& info = ***frame;
    EXPECT_EQ(info.gps, 120u);
    EXPECT_EQ(info.duration, 60u);
    const TrendSeries& a = series_of(info, "X1:A");
    ASSERT_EQ(a.slots(), 60u);
    EXPECT_EQ(a.n[4], 0);
    EXPECT_EQ(a.mean[4], 0.0);
    // Slot 5 is second 125 (125 - 120), the first one that was fed.
    EXPECT_EQ(a.n[5], 16);
    EXPECT_EQ(std::get<std::vector<std::int32_t>>(a.max)[5], 3);
    // Room for one frame's slots, not more.
    EXPECT_EQ(a.n.capacity(), 60u);
}

TEST(TrendAccumulator, RefusesPointsThatDoNotFollowOrAlign) {
    TrendAccumulator<1> seconds(60, false);
    ASSERT_TRUE(seconds.call(points_at<1>(100, {"X1:A"}, 1.0)));
    ASSERT_TRUE(seconds.call(points_at<1>(101, {"X1:A"}, 1.0)));
    // Second 103 skips 102, so the call is rejected.
    auto gap = seconds.call(points_at<1>(103, {"X1:A"}, 1.0));
    ASSERT_FALSE(gap.has_value());
    EXPECT_EQ(gap.error(), "Data gap found in trend");
    EXPECT_TRUE(seconds.call(points_at<1>(102, {"X1:A"}, 1.0)));  // the state was left as it was

    TrendAccumulator<60> minutes(3600, false);
    // 150 is not a multiple of the 60-second sample period.
    auto misaligned = minutes.call(points_at<60>(150, {"X1:A"}, 1.0));
    ASSERT_FALSE(misaligned.has_value());
    EXPECT_EQ(misaligned.error(),
              "Trend accumlator called with a timestamp that does not align to the sample period");
    ASSERT_TRUE(minutes.call(points_at<60>(120, {"X1:A"}, 1.0)));
    // After 120, the next point must be 180, so 240 leaves a gap.
    auto gap_first = minutes.call(points_at<60>(240, {"X1:A"}, 1.0));
    ASSERT_FALSE(gap_first.has_value());
    EXPECT_EQ(gap_first.error(), "Data gap found in trend");
}

TEST(TrendAccumulator, OneSlotMinuteFramesComeOutEveryCall) {
    // A 60-second frame made of 60-second points holds one slot, so every call completes a frame
    // at that call's own time.
    TrendAccumulator<60> minutes(60, true);
    for (std::uint64_t gps : {600u, 660u, 720u}) {
        auto frame = minutes.call(points_at<60>(gps, {"X1:A"}, 2.0));
        ASSERT_TRUE(frame.has_value() && frame->has_value());
        EXPECT_EQ((**frame)->gps, gps);
        EXPECT_EQ((**frame)->channels.front().series.slots(), 1u);
    }
}

TEST(TrendAccumulator, ChannelsComingAndGoingGetZeroSlots) {
    TrendAccumulator<1> accumulator(4, false);
    ASSERT_TRUE(accumulator.call(points_at<1>(100, {"X1:A", "X1:C"}, 1.0)));
    ASSERT_TRUE(accumulator.call(points_at<1>(101, {"X1:C"}, 2.0)));
    ASSERT_TRUE(accumulator.call(points_at<1>(102, {"X1:B", "X1:C"}, 3.0)));
    // Second 103 fills the last of the four slots of [100, 104).
    auto frame = accumulator.call(points_at<1>(103, {"X1:A", "X1:B", "X1:C"}, 4.0));
    ASSERT_TRUE(frame.has_value() && frame->has_value());
    const auto& info = ***frame;
    ASSERT_EQ(info.channels.size(), 3u);
    // Here the channels come out in name order. A has no points at 101 or 102, and B has none
    // before 102, so those slots stay at zero.
    EXPECT_EQ(info.channels[0].name, "X1:A");
    EXPECT_EQ(info.channels[1].name, "X1:B");
    EXPECT_EQ(series_of(info, "X1:A").mean, (std::vector<double>{1, 0, 0, 4}));
    EXPECT_EQ(series_of(info, "X1:B").mean, (std::vector<double>{0, 0, 3, 4}));
    EXPECT_EQ(series_of(info, "X1:C").n, (std::vector<std::int32_t>{16, 16, 16, 16}));
}

TEST(TrendAccumulator, ATypeChangeClearsTheSlotsBeforeIt) {
    TrendAccumulator<1> accumulator(10, false);
    for (std::uint64_t gps = 0; gps < 10; ++gps) {
        auto points = points_at<1>(1000 + gps, {"X1:A"}, 7.0);
        if (gps >= 5) {
            points.points.points[0] = point(9.0, TrendValueType::Int16Widened);
            points.points.points[0].conversion.units = "new";
        }
        auto result = accumulator.call(points);
        ASSERT_TRUE(result.has_value());
        if (gps < 9) continue;
        // Only the call at gps 1009 completes the frame, so only that call's result holds a frame
        // to check.
        const TrendSeries& a = (*result)->get()->channels.front().series;
        EXPECT_EQ(a.value_type, TrendValueType::Int16Widened);
        EXPECT_EQ(a.conversion.units, "new");
        // Slots 0 to 4 held Int32 values recorded before the type change, so they were zeroed when
        // the type and units changed at slot 5.
        EXPECT_EQ(a.n, (std::vector<std::int32_t>{0, 0, 0, 0, 0, 16, 16, 16, 16, 16}));
        EXPECT_EQ(std::get<std::vector<std::int32_t>>(a.min),
                  (std::vector<std::int32_t>{0, 0, 0, 0, 0, 9, 9, 9, 9, 9}));
    }
}

TEST(TrendAccumulator, RunNumbersAreMergedSlotBySlot) {
    TrendAccumulator<1> accumulator(2, false);
    auto pending = make_run_number_cell();
    ASSERT_TRUE(accumulator.call(points_at<1>(10, {"X1:A"}, 1.0, RunNumberSet::list({pending}))));
    auto frame = accumulator.call(points_at<1>(11, {"X1:A"}, 1.0, RunNumberSet::list({pending})));
    ASSERT_TRUE(frame.has_value() && frame->has_value());
    const RunNumberSet& runs = (**frame)->run_numbers;
    // Both points share one pending cell, so the frame's merged set resolves to 0 until the cell
    // is stored. After that it resolves to 42, because the frame reads the cell itself and not a
    // copy of its value.
    EXPECT_EQ(runs.resolve(), 0);
    pending->store(42);
    EXPECT_EQ(runs.resolve(), 42);
}

}  // namespace
}  // namespace vorlex::trends
