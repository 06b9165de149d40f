/*
 * Tests that reduce_to_minute_point folds sixty one-second trend points into one minute point,
 * counting only the seconds that had samples. Also tests that to_mtrend accepts only a frame that
 * starts on a multiple of 60 and lasts 60. The series are built from made-up second points with
 * start_trend_channel and extend_trend_channel.
 */
#include "vorlex/trends/minute_trend.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "vorlex/trends/trend_accumulator.hpp"

namespace vorlex::trends {
namespace {

using trend_common::TrendPoint;
using trend_common::TrendSeries;
using trend_common::TrendValue;
using trend_common::TrendValueType;

// index is always 3, so the tests can check that the minute point keeps the channel's index.
TrendPoint second_point(float low, float high, std::uint64_t n, double mean, double rms) {
    TrendPoint p;
    p.value_type = TrendValueType::Float32;
    p.min = TrendValue(low);
    p.max = TrendValue(high);
    p.n = n;
    p.mean = mean;
    p.rms = rms;
    p.index = 3;
    p.data_type = ifo_stream::DataType::Float32;
    return p;
}

// A second without data: n is 0 and every value is zero.
TrendPoint zero_point() { return second_point(0.0f, 0.0f, 0, 0.0, 0.0); }

// A minute of slots; `present(s)` says whether slot s holds data.
template <typename Present>
TrendSeries minute_series(Present present) {
    // Slot 0 holds minimum 1 and maximum 2; slot s holds s and s + 1. Every present slot has 256
    // samples. With all slots present, the minute minimum is therefore 1 (slots 0 and 1) and the
    // maximum is 60 (slot 59).
    TrendSeries series = start_trend_channel(present(0) ? second_point(1.0f, 2.0f, 256, 1.5, 2.0) : zero_point(), 0, 60);
    for (int s = 1; s < 60; ++s) {
        const float base = static_cast<float>(s);
        extend_trend_channel(series, present(s) ? second_point(base, base + 1.0f, 256, base + 0.5, base + 1.0)
                                                : zero_point());
    }
    return series;
}

TEST(MinutePoint, AFullMinuteAveragesItsSeconds) {
    const TrendSeries series = minute_series([](int) { return true; });
    const TrendPoint p = reduce_to_minute_point(series);
    // 60 seconds of 256 samples each gives 60 * 256 = 15360.
    EXPECT_EQ(p.n, 15360u);
    EXPECT_EQ(p.min, TrendValue(1.0f));
    EXPECT_EQ(p.max, TrendValue(60.0f));
    double means = 0.0;
    double squares = 0.0;
    for (std::size_t s = 0; s < 60; ++s) {
        means += series.mean[s];
        squares += series.rms[s] * series.rms[s];
    }
    // The mean is the plain average of the per-second means, and the rms is the square root of the
    // average squared per-second rms. Because every second has the same n, these equal the
    // sample-weighted values.
    EXPECT_EQ(p.mean, means / 60.0);
    EXPECT_EQ(p.rms, std::sqrt(squares / 60.0));
    EXPECT_EQ(p.index, 3u);
    EXPECT_EQ(p.value_type, TrendValueType::Float32);
}

// Seconds without samples are not averaged in as zeros.
TEST(MinutePoint, OnlySecondsWithSamplesCount) {
    const TrendSeries series = minute_series([](int s) { return s >= 30; });
    const TrendPoint p = reduce_to_minute_point(series);
    EXPECT_EQ(p.n, 30u * 256u);
    // With slots 30 to 59 present, the minimum is slot 30's value of 30; counting the empty slots'
    // zero points would have made it 0.
    EXPECT_EQ(p.min, TrendValue(30.0f));
    double means = 0.0;
    for (std::size_t s = 30; s < 60; ++s) means += series.mean[s];
    EXPECT_EQ(p.mean, means / 30.0);

    // When no slot holds data, the result is the zero point, yet it keeps the Float32 value type.
    const TrendPoint none = reduce_to_minute_point(minute_series([](int) { return false; }));
    EXPECT_EQ(none.n, 0u);
    EXPECT_EQ(none.min, TrendValue(0.0f));
    EXPECT_EQ(none.mean, 0.0);
    EXPECT_EQ(none.rms, 0.0);
    EXPECT_EQ(none.value_type, TrendValueType::Float32);
}

TEST(ToMinuteTrend, RefusesAnythingButOneAlignedMinute) {
    // 90 is not a multiple of 60, and 120 is not a duration of 60, so each case fails on exactly
    // one of the two conditions.
    for (auto [gps, duration] : {std::pair<std::uint64_t, std::uint64_t>{90, 60}, {120, 120}}) {
        trend_common::TrendFrameInfo<1> frame;
        frame.gps = gps;
        frame.duration = duration;
        auto minute = to_mtrend(frame);
        ASSERT_FALSE(minute.has_value());
        EXPECT_EQ(minute.error(),
                  "Invalid trend block length sent, expecting a duration of 60 and a start time modulo 60");
    }
    trend_common::TrendFrameInfo<1> frame;
    frame.gps = 600;
    frame.duration = 60;
    // A run number set on the frame must come through to the minute result.
    frame.run_numbers = RunNumberSet::single(9);
    frame.channels.push_back({"X1:A", minute_series([](int) { return true; })});
    auto minute = to_mtrend(frame);
    ASSERT_TRUE(minute.has_value());
    EXPECT_EQ((*minute)->gps, 600u);
    EXPECT_EQ((*minute)->run_numbers.resolve(), 9);
    ASSERT_NE((*minute)->points.find("X1:A"), nullptr);
    EXPECT_EQ((*minute)->points.find("X1:A")->n, 15360u);
}

}  // namespace
}  // namespace vorlex::trends
