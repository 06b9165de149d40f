/*
 * Tests trend_point, which reduces one channel's second of samples to a minimum, maximum, count,
 * mean and rms, and trend_points_of_four, which reduces four channels at once. The checks cover
 * the value type each sample type and source gives, squares taken without wrapping or
 * single-precision loss, double sums taken in order, NaN when choosing extremes, leaving out
 * cycles the input marked, and the zero point when nothing was measured.
 */
#include "vorlex/trends/second_trend_point.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <typeinfo>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorlex::trends {
namespace {

using ifo_stream::ChannelSamples;
using ifo_stream::DataType;
using trend_common::TrendPoint;
using trend_common::TrendValue;
using trend_common::TrendValueType;

template <typename T>
ChannelSamples channel(std::vector<T> samples, std::string name = "X1:A") {
    ChannelSamples c;
    c.samples = std::move(samples);
    c.name = std::move(name);
    // Every channel gets the same conversion, so the first test can check that the point carries
    // it over unchanged.
    c.conversion = ifo_stream::SignalConversion{"V", 2.0f, 0.5f, -1.0f};
    return c;
}

TrendPoint point_of(const ChannelSamples& c, TrendSource source = TrendSource::FrontEnd) {
    // Index 7 is passed so the tests can see it land in the point. If no point comes back, a
    // failure is recorded and a default point is returned so the test goes on.
    auto point = trend_point(c, 7, source);
    EXPECT_TRUE(point.has_value());
    return point.value_or(TrendPoint{});
}

TEST(SecondTrendPoint, OneSampleIsItsOwnMinimumMaximumMeanAndRms) {
    const TrendPoint p = point_of(channel(std::vector<float>{-2.5f}));
    EXPECT_EQ(p.min, TrendValue(-2.5f));
    EXPECT_EQ(p.max, TrendValue(-2.5f));
    EXPECT_EQ(p.n, 1u);
    EXPECT_EQ(p.mean, -2.5);
    // The rms of one sample is its absolute value: sqrt(2.5 * 2.5) = 2.5.
    EXPECT_EQ(p.rms, 2.5);
    EXPECT_EQ(p.index, 7u);
    EXPECT_EQ(p.data_type, DataType::Float32);
    EXPECT_EQ(p.value_type, TrendValueType::Float32);
    EXPECT_EQ(p.conversion, (ifo_stream::SignalConversion{"V", 2.0f, 0.5f, -1.0f}));
}

TEST(SecondTrendPoint, Int16AndUInt32HoldTheirExtremesByInput) {
    const auto int16 = channel(std::vector<std::int16_t>{-3, 5, 1});
    const TrendPoint front = point_of(int16, TrendSource::FrontEnd);
    const TrendPoint streamed = point_of(int16, TrendSource::Streaming);
    // The source decides how int16 extremes are stored: front-end points widen them to int32,
    // streaming points keep int16. Mean and rms are the same for both sources.
    EXPECT_EQ(front.value_type, TrendValueType::Int16Widened);
    EXPECT_EQ(front.min, TrendValue(std::int32_t{-3}));
    EXPECT_EQ(streamed.value_type, TrendValueType::Int16);
    EXPECT_EQ(streamed.max, TrendValue(std::int16_t{5}));
    EXPECT_EQ(front.mean, streamed.mean);
    EXPECT_EQ(front.rms, streamed.rms);

    // Unsigned comparison: 2^31 is above 1.
    const auto uint32 = channel(std::vector<std::uint32_t>{1, 0x80000000u});
    EXPECT_EQ(point_of(uint32).value_type, TrendValueType::UInt32);
    EXPECT_EQ(point_of(uint32, TrendSource::Streaming).value_type, TrendValueType::UInt32Streaming);
    // Compared as unsigned, 0x80000000 (2^31) is the maximum; read as signed it would be negative
    // and become the minimum.
    EXPECT_EQ(point_of(uint32).max, TrendValue(0x80000000u));
    EXPECT_EQ(point_of(uint32).min, TrendValue(1u));
    EXPECT_EQ(point_of(channel(std::vector<std::int8_t>{1, -1})).min, TrendValue(std::int8_t{-1}));
}

TEST(SecondTrendPoint, SquaresNeverWrapOrUnderflow) {
    struct Case {
        ChannelSamples samples;
        double rms;
    };
    // Each case is 16 equal samples, so the rms must equal the sample's magnitude. 200 squared is
    // 40000, more than 16 bits hold. 100000 squared, 10^10, does not fit 32 bits.
    const Case cases[] = {
        {channel(std::vector<std::int8_t>(16, 12)), 12.0},
        {channel(std::vector<std::uint8_t>(16, 200)), 200.0},
        {channel(std::vector<std::int16_t>(16, -32768)), 32768.0},
        {channel(std::vector<std::int32_t>(16, 100000)), 100000.0},
        // single-precision squares would be 0 below about 1e-19 and
        // infinite above about 1.8e19
        {channel(std::vector<float>(16, 1e-20f)), static_cast<double>(1e-20f)},
        {channel(std::vector<float>(16, 1e20f)), static_cast<double>(1e20f)},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(point_of(c.samples).rms, c.rms);
}

TEST(SecondTrendPoint, SumsAreInOrderDoubleSums) {
    // Float64 samples whose in-order sum differs from any exact sum.
    const std::vector<double> values{1e16, 1.0, -1e16, 3.0, 0.1, 0.7};
    double sum = 0.0;
    double squares = 0.0;
    for (double v : values) {
        sum += v;
        squares += v * v;
    }
    const TrendPoint p = point_of(channel(values));
    EXPECT_EQ(p.mean, sum / 6.0);
    EXPECT_EQ(p.rms, std::sqrt(squares / 6.0));

    // A 64-bit integer's square is exact before it is rounded once.
    const std::int64_t big = (std::int64_t{1} << 53) + 1;
    const TrendPoint wide = point_of(channel(std::vector<std::int64_t>{big}));
    EXPECT_EQ(wide.rms, std::sqrt(static_cast<double>(static_cast<__int128>(big) * big)));
    EXPECT_EQ(wide.mean, static_cast<double>(big));
}

TEST(SecondTrendPoint, ExtremesStartFromTheFirstSampleThatIsNotNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The leading NaN is skipped when the extremes are started, giving min -1 and max 4. The mean
    // still takes every sample and so becomes NaN, and n counts all 4.
    const TrendPoint p = point_of(channel(std::vector<double>{nan, 4.0, nan, -1.0}));
    EXPECT_EQ(p.min, TrendValue(-1.0));
    EXPECT_EQ(p.max, TrendValue(4.0));
    EXPECT_TRUE(std::isnan(p.mean));
    EXPECT_EQ(p.n, 4u);

    const TrendPoint all_nan = point_of(channel(std::vector<double>{nan, nan}));
    EXPECT_TRUE(std::isnan(std::get<double>(all_nan.min)));
    EXPECT_TRUE(std::isnan(std::get<double>(all_nan.max)));
}

TEST(SecondTrendPoint, Complex32ChannelsHaveNoPoint) {
    // Both the front-end and streaming mean/rms functions give nothing for complex float samples.
    EXPECT_FALSE(trend_mean_rms(channel(std::vector<std::complex<float>>(16)), 0));
    EXPECT_FALSE(trend_mean_rms_streaming(channel(std::vector<std::complex<float>>(16)), 0));
}

// 32 samples, 2 per cycle: cycle c holds c * 10 and c * 10 + 1.
ChannelSamples two_per_cycle() {
    std::vector<std::int32_t> values;
    for (std::int32_t c = 0; c < 16; ++c) {
        values.push_back(c * 10);
        values.push_back(c * 10 + 1);
    }
    return channel(std::move(values));
}

TEST(SecondTrendPoint, CyclesTheInputFilledInAreLeftOut) {
    // Cycles 0 and 15 are marked, dropping 2 of the 16 cycles and their 4 samples: n = 28, min 10
    // (cycle 1) and max 141 (cycle 14). The 0x4000 status on cycle 7 is not one of those marks, so
    // its samples stay.
    ChannelSamples c = two_per_cycle();
    c.status[0] = ifo_stream::kStatusNoData;
    c.status[15] = ifo_stream::kStatusConfigChanged;
    c.status[7] = 0x4000;  // the front end's own status: its samples count
    const TrendPoint p = point_of(c);
    EXPECT_EQ(p.n, 28u);
    EXPECT_EQ(p.min, TrendValue(std::int32_t{10}));
    EXPECT_EQ(p.max, TrendValue(std::int32_t{141}));
    double sum = 0.0;
    double squares = 0.0;
    for (std::int32_t cycle = 1; cycle < 15; ++cycle) {
        for (std::int32_t v : {cycle * 10, cycle * 10 + 1}) {
            sum += v;
            squares += static_cast<double>(v) * v;
        }
    }
    EXPECT_EQ(p.mean, sum / 28.0);
    EXPECT_EQ(p.rms, std::sqrt(squares / 28.0));
}

TEST(SecondTrendPoint, NothingMeasuredGivesTheZeroPoint) {
    // Two ways to measure nothing: every cycle marked as no data, and no samples at all. Each must
    // give n 0, mean and rms 0, and extremes equal to the zero value of the point's own value
    // type.
    ChannelSamples missing = two_per_cycle();
    missing.status.fill(ifo_stream::kStatusNoData);
    ChannelSamples empty = channel(std::vector<std::uint16_t>{});
    for (const ChannelSamples& c : {missing, empty}) {
        const TrendPoint p = point_of(c);
        EXPECT_EQ(p.n, 0u);
        EXPECT_EQ(p.mean, 0.0);
        EXPECT_EQ(p.rms, 0.0);
        EXPECT_EQ(p.min, trend_common::zero_trend_value(p.value_type));
        EXPECT_EQ(p.max, trend_common::zero_trend_value(p.value_type));
    }
}

}  // namespace
}  // namespace vorlex::trends

namespace vorlex::trends {
namespace {

template <typename T>
std::array<ChannelSamples, 4> four_channels(std::size_t count) {
    std::array<ChannelSamples, 4> four;
    // A fixed 64-bit linear congruential step fills all four channels, so every run sees the same
    // data. The top 53 bits of the state become each value: scaled by 1e-7 for floating types,
    // cast straight for integers, so narrow integer types keep only the low bits.
    std::uint64_t state = 12345;
    for (std::size_t k = 0; k < 4; ++k) {
        std::vector<T> values(count);
        for (T& v : values) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const auto bits = static_cast<std::int64_t>(state >> 11);
            if constexpr (std::is_floating_point_v<T>) {
                v = static_cast<T>(static_cast<double>(bits) * 1e-7);
            } else {
                v = static_cast<T>(bits);
            }
        }
        four[k] = channel(std::move(values), "X1:" + std::to_string(k));
    }
    return four;
}

// Equal, NaN being equal to NaN.
bool same_point(TrendPoint a, TrendPoint b) {
    // A NaN never equals itself under ==, so mean and rms are compared by hand here, then zeroed
    // so == can compare the remaining fields.
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    if (!same(a.mean, b.mean) || !same(a.rms, b.rms)) return false;
    a.mean = a.rms = b.mean = b.rms = 0.0;
    return a == b;
}

// Reduced four at a time or one by one, every channel's point is the same,
// also when one channel of the four does not fit the shared loop.
template <typename T>
void expect_four_like_one(std::size_t count, const std::function<void(std::array<ChannelSamples, 4>&)>& spoil) {
    auto four = four_channels<T>(count);
    spoil(four);
    std::array<TrendPoint, 4> together;
    // Indices 10 to 13 match the 10 + k each channel gets when reduced alone.
    trend_points_of_four({&four[0], &four[1], &four[2], &four[3]}, {10, 11, 12, 13}, TrendSource::FrontEnd,
                         {&together[0], &together[1], &together[2], &together[3]});
    for (std::size_t k = 0; k < 4; ++k) {
        const auto alone = trend_point(four[k], 10 + k, TrendSource::FrontEnd);
        ASSERT_TRUE(alone.has_value());
        EXPECT_TRUE(same_point(together[k], *alone)) << "channel " << k << " of " << typeid(T).name();
    }
}

TEST(SecondTrendPointsOfFour, EqualThePointsOfOneChannelAtATime) {
    const auto untouched = [](std::array<ChannelSamples, 4>&) {};
    expect_four_like_one<std::int32_t>(2048, untouched);
    expect_four_like_one<std::uint32_t>(2048, untouched);
    expect_four_like_one<float>(2048, untouched);
    expect_four_like_one<double>(2048, untouched);
    expect_four_like_one<std::int16_t>(2048, untouched);
    expect_four_like_one<std::int64_t>(2048, untouched);
    // Each spoiled case makes one channel differ from the other three: a no-data cycle in channel
    // 2, a NaN first sample in channel 1, or channel 3 one sample shorter. Its point must still
    // equal the one computed alone.
    expect_four_like_one<double>(2048, [](auto& four) { four[2].status[3] = ifo_stream::kStatusNoData; });
    expect_four_like_one<float>(64, [](auto& four) {
        std::get<std::vector<float>>(four[1].samples)[0] = std::numeric_limits<float>::quiet_NaN();
    });
    expect_four_like_one<double>(64, [](auto& four) { std::get<std::vector<double>>(four[3].samples).pop_back(); });
}

}  // namespace
}  // namespace vorlex::trends
