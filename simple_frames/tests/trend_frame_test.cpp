/*
 * Tests new_trend_frame, which lays out one vector per TrendChannel, with a length set by the
 * list's minute field and the frame duration, and also tests trend_sample_bits. write_and_check
 * fills each channel with a pattern, writes the frame and renames it, then reads the final file
 * back, so each test compares the stored fields with its list. With a detector, sub-channels are
 * stored as ADC entries in list order, with no status vectors and no history record; without one,
 * they are stored as processed-data entries.
 */
#include "simple_frames/trend_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "frame_check.hpp"
#include "simple_frames/frame_file.hpp"
#include "test_channels.hpp"

namespace {

using gwf::testing::ReadBack;
using gwf::testing::TempDir;
using ifo_stream::DataType;
using simple_frames::TrendChannel;
using simple_frames::TrendChannelList;

simple_frames::DetectorInfo detector() { return simple_frames::new_l1_detector(); }

// One sub-channel per trend value type; the element type is in the name.
TrendChannelList every_element_type(std::uint8_t minute, DataType source) {
    TrendChannelList list{minute, {}};
    // Element types 0 to 11 are all accepted; 12 is refused in the last test.
    for (std::uint8_t e = 0; e <= 11; ++e) {
        list.channels.push_back(TrendChannel{fmt::format("X1:T-{}.mean", e), source, e, 2.0f,
                                             0.5f + e, -0.25f * e, e % 2 ? "m" : "V"});
    }
    return list;
}

// Reads the final path, so it also exercises the rename step of write_frame_file_and_rename.
ReadBack write_and_check(simple_frames::FrameData& frame, const TempDir& dir) {
    for (std::size_t j = 0; j < frame.channels().size(); ++j) {
        simple_frames::testing::fill_pattern(frame.channels()[j].data, j);
    }
    const auto written =
        simple_frames::write_frame_file_and_rename(frame, dir.path().string(), "X-X1_T", 1200000000);
    EXPECT_TRUE(written.has_value());
    auto check = gwf::testing::read_back(written->final_path);
    EXPECT_TRUE(check.ok()) << check.problems;
    return check;
}

TEST(TrendFrame, MinuteAndSecondFramesHaveTheirLengthsAndSteps) {
    struct Case {
        std::uint8_t minute;
        std::int32_t duration;
        std::uint64_t values;
        double dx;
    };
    // Only minute 1 gives one value per 60 s: 3600 s gives 60 values, and 650 s gives 10 because
    // the partial minute is dropped. Minute 0 and minute 2 both give one value per second.
    const Case cases[] = {{1, 3600, 60, 60.0}, {0, 600, 600, 1.0}, {1, 650, 10, 60.0}, {2, 120, 120, 1.0}};
    for (const Case& c : cases) {
        TrendChannelList list{c.minute, {TrendChannel{"X1:A.max", DataType::Float32, 5, 1, 1, 0, "V"}}};
        auto frame = simple_frames::new_trend_frame(detector(), c.duration, list, 5);
        ASSERT_TRUE(frame.has_value());
        ASSERT_EQ(frame->channels().size(), 1u);
        // Each value of this element type takes 4 bytes.
        EXPECT_EQ(frame->channels()[0].data.size(), c.values * 4);
        EXPECT_TRUE(frame->channels()[0].status.empty());
        EXPECT_EQ(frame->channels()[0].status_rate, 0u);
        TempDir dir("trend-len");
        const ReadBack report = write_and_check(*frame, dir);
        ASSERT_TRUE(report.ok());
        const gwf::StoredAdc& channel = report.frame().adc.at(0);
        EXPECT_EQ(channel.data.at(0).n_data, c.values);
        EXPECT_EQ(channel.data[0].dims.at(0).dx, c.dx);
        // The sample rate is the inverse of the step, so minute trends store 1/60.
        EXPECT_EQ(channel.sample_rate, 1.0 / c.dx);
        EXPECT_EQ(report.frame().dt, c.duration);
    }
}

TEST(TrendFrame, WithDetectorEverySubChannelIsAnAdcInListOrder) {
    TempDir dir("trend-adc");
    const TrendChannelList list = every_element_type(1, DataType::Int16);
    auto frame = simple_frames::new_trend_frame(detector(), 3600, list, 77);
    ASSERT_TRUE(frame.has_value());
    const ReadBack report = write_and_check(*frame, dir);
    ASSERT_TRUE(report.ok());
    const gwf::StoredFrame& f = report.frame();
    EXPECT_EQ(f.run, 77);
    EXPECT_EQ(f.detect_proc.at(0).name, "VAM_4k");
    // Trend frames carry no history record, unlike raw frames, which carry one.
    EXPECT_TRUE(f.history.empty());
    // Types 9 and 10 are stored signed; 7, 8 and 11 unsigned.
    constexpr int kVectTypes[] = {0, 1, 4, 4, 5, 3, 2, 12, 9, 4, 4, 11};
    constexpr int kBits[] = {0, 0, 32, 32, 0, 32, 64, 0, 0, 32, 32, 0};
    ASSERT_EQ(f.adc.size(), list.channels.size());
    for (std::size_t i = 0; i < list.channels.size(); ++i) {
        const TrendChannel& t = list.channels[i];
        const gwf::StoredAdc& got = f.adc[i];
        const gwf::StoredVect& vect = got.data.at(0);
        EXPECT_EQ(got.name, t.name);
        EXPECT_EQ(vect.type, kVectTypes[i]) << t.name;
        // channel_number is the sub-channel's position in the list.
        EXPECT_EQ(got.channel_number, i);
        EXPECT_EQ(got.n_bits, kBits[i]) << t.name;
        EXPECT_EQ(got.slope, t.slope);
        EXPECT_EQ(got.bias, t.offset);
        EXPECT_EQ(got.units, t.units);
        EXPECT_EQ(got.f_shift, 0.0);
        // Trend vectors carry no name, axis unit or value unit, unlike raw vectors.
        EXPECT_EQ(vect.name, "");
        EXPECT_EQ(vect.dims.at(0).unit_x, "");
        EXPECT_EQ(vect.unit_y, "");
        EXPECT_TRUE(got.aux.empty());
        EXPECT_TRUE(std::ranges::equal(report.data(vect), frame->channels()[i].data)) << t.name;
    }
}

TEST(TrendFrame, SampleBitsDependOnTheSourceType) {
    // The bit count depends on both the source type and the element type: Int16 gives 4 for
    // element 3 and 8 for element 6, while Int32, Float32 and UInt16 give 0 in these cases.
    EXPECT_EQ(simple_frames::trend_sample_bits(DataType::Int32, 3), 0u);
    EXPECT_EQ(simple_frames::trend_sample_bits(DataType::Int16, 3), 4u);
    EXPECT_EQ(simple_frames::trend_sample_bits(DataType::Int16, 6), 8u);
    EXPECT_EQ(simple_frames::trend_sample_bits(DataType::Float64, 10), 4u);
    EXPECT_EQ(simple_frames::trend_sample_bits(DataType::Float32, 4), 0u);
    EXPECT_EQ(simple_frames::trend_sample_bits(DataType::UInt16, 6), 0u);
}

TEST(TrendFrame, WithoutDetectorSubChannelsAreProcessedData) {
    TempDir dir("trend-proc");
    const TrendChannelList list = every_element_type(0, DataType::Float64);
    // Without a detector and with minute 0, a 60 s frame holds 60 values per sub-channel and a
    // t_range of 60.
    auto frame = simple_frames::new_trend_frame(std::nullopt, 60, list, 0);
    ASSERT_TRUE(frame.has_value());
    const ReadBack report = write_and_check(*frame, dir);
    ASSERT_TRUE(report.ok());
    const gwf::StoredFrame& f = report.frame();
    EXPECT_TRUE(f.detect_proc.empty());
    EXPECT_TRUE(f.adc.empty());
    ASSERT_EQ(f.proc.size(), list.channels.size());
    for (std::size_t i = 0; i < list.channels.size(); ++i) {
        const gwf::StoredProc& got = f.proc[i];
        EXPECT_EQ(got.t_range, 60.0);
        EXPECT_EQ(got.data.at(0).n_data, 60u);
        EXPECT_TRUE(std::ranges::equal(report.data(got.data[0]), frame->channels()[i].data));
    }
}

TEST(TrendFrame, RefusesUnknownElementTypes) {
    // Element type 12 is one past the accepted range and reports ErrorKind::UnknownDataType.
    TrendChannelList list{0, {TrendChannel{"X1:A.n", DataType::Int32, 12, 1, 1, 0, ""}}};
    const auto refused = simple_frames::new_trend_frame(detector(), 60, list, 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, simple_frames::ErrorKind::UnknownDataType);
    EXPECT_EQ(refused.error().text, "Unknown data type");
}

}  // namespace
