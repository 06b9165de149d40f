/*
 * Tests new_raw_frame, which turns a ChannelListSummary and an optional detector into FrameData
 * whose per-channel views expose writable sample and status buffers. The tests fill those views,
 * write the frame with write_frame_file and read it back, then compare every stored field with the
 * summary. all_types_summary covers each DataType once with its own rate, scale values and units,
 * plus a zero-rate channel. With a detector, channels are stored as ADC entries with status
 * vectors sized by status_vector_rate; without one, they are stored as processed-data entries with
 * no status. Further tests pin the rejection messages and the zero-filled buffers.
 */
#include "simple_frames/raw_frame.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "frame_check.hpp"
#include "simple_frames/frame_file.hpp"
#include "test_channels.hpp"

namespace {

using gwf::testing::ReadBack;
using gwf::testing::TempDir;
using ifo_stream::DataType;
using simple_frames::ChannelListSummary;
using simple_frames::DetectorInfo;
using simple_frames::RawChannel;
using simple_frames::StatusVectorPolicy;
using simple_frames::testing::fill_pattern;

// Sizes scale with this: a rate-2048 channel of 4-byte samples holds 4 * 2048 * 4 = 32768 bytes.
constexpr std::int32_t kDuration = 4;

// The FrVect type code each DataType is written as.
int vect_code(DataType type) {
    // The table is indexed by the DataType's numeric value, so it holds only for values 0 to 10
    // and must follow the enum's order.
    constexpr int kCodes[] = {0, 1, 4, 5, 3, 2, 6, 12, 9, 10, 11};
    return kCodes[static_cast<int>(type)];
}

// config_crc is set so that the summary carries a non-default value. rates is indexed by the
// DataType's value, as vect_code's table is.
ChannelListSummary all_types_summary() {
    ChannelListSummary summary;
    summary.config_crc = 99;
    const int rates[] = {16, 2048, 256, 16, 1024, 4, 32, 8, 64, 16384, 128};
    std::uint32_t index = 0;
    for (DataType type : ifo_stream::kAllDataTypes) {
        const int i = static_cast<int>(type);
        // The name carries the type name and its number, so a failure message identifies the
        // channel. The three float fields vary with i so that each channel stores distinct values,
        // and units alternate between "counts" and "V".
        summary.channels.push_back(RawChannel{
            fmt::format("X2:TYPE-{}_{}", ifo_stream::data_type_name(type), i), type,
            index, rates[i], 2.5f + i, 0.5f * (i + 1), -1.0f * i,
            i % 2 ? "counts" : "V"});
        // Steps of 1, 2, 3, 1, ... give indices 0, 1, 3, 6, 7, so channel_number is tested against
        // values that are not just list positions.
        index += 1 + i % 3;  // gaps where test points were left out
    }
    // A channel that sends nothing: no samples, a step of 0.
    summary.channels.push_back(RawChannel{"X2:RATE-ZERO", DataType::Float32, index, 0, 1, 1, 0, "V"});
    return summary;
}

DetectorInfo test_stand() {
    // The read-back checks only the name TST_4K and the prefix X2; the coordinate arguments are
    // passed through unchecked.
    return *simple_frames::new_custom_detector("TST_4K", "X2", 0, -1.5843089818954468,
                                               0.5334230065345764, -6.574f, 4.403178f, 2.83238f,
                                               -0.0003121f, -0.0006107f, 1997.575f, 1997.575f);
}

// Fills every data view with a pattern and every status view with a mix
// of good and bad words.
void fill(simple_frames::FrameData& frame) {
    for (std::size_t j = 0; j < frame.channels().size(); ++j) {
        const auto& view = frame.channels()[j];
        fill_pattern(view.data, j);
        for (std::size_t k = 0; k < view.status.size(); ++k) {
            // A cycle of three makes the first four words 0, 0x0BAD, 0x2000, 0, which the
            // read-back test checks.
            view.status[k] = k % 3 == 0 ? 0 : (k % 3 == 1 ? 0x0BAD : 0x2000);
        }
    }
}

TEST(RawFrame, FixedListWithDetectorAndStatusVectorsReadsBackAsWritten) {
    TempDir dir("raw-frame");
    const ChannelListSummary summary = all_types_summary();
    // Both policies build the same channels; they differ only in which channels get status
    // vectors.
    for (StatusVectorPolicy policy : {StatusVectorPolicy::FastChannelsOnly, StatusVectorPolicy::AllChannels}) {
        auto frame = simple_frames::new_raw_frame(test_stand(), kDuration, summary, 0, policy);
        ASSERT_TRUE(frame.has_value()) << frame.error().text;
        fill(*frame);
        // set_run replaces the run of 0 passed to new_raw_frame, and the stored header must show
        // 1234.
        frame->set_run(1234);
        const auto written = simple_frames::write_frame_file(*frame, dir.path().string(), "X-X2_R",
                                                             1300000000);
        ASSERT_TRUE(written.has_value()) << written.error().text;

        const ReadBack check = gwf::testing::read_back(written->temp_path);
        ASSERT_TRUE(check.ok()) << check.problems;
        const gwf::StoredFrame& f = check.frame();
        EXPECT_EQ(f.name, "KOVA");
        EXPECT_EQ(f.run, 1234);
        EXPECT_EQ(f.frame, 1u);
        EXPECT_EQ(f.gtime_s, 1300000000u);
        EXPECT_EQ(f.uleap_s, 37);
        EXPECT_EQ(f.dt, kDuration);
        EXPECT_EQ(f.detect_proc.at(0).name, "TST_4K");
        EXPECT_EQ(f.detect_proc[0].prefix, (std::array<char, 2>{'X', '2'}));
        EXPECT_EQ(f.history.size(), 1u);
        ASSERT_EQ(f.adc.size(), summary.channels.size());

        for (std::size_t j = 0; j < summary.channels.size(); ++j) {
            const RawChannel& c = summary.channels[j];
            const auto& view = frame->channels()[j];
            const gwf::StoredAdc* got = check.adc(c.name);
            ASSERT_NE(got, nullptr) << c.name;
            const gwf::StoredVect& vect = got->data.at(0);
            const std::size_t width = ifo_stream::data_type_width(c.data_type);
            EXPECT_EQ(vect.type, vect_code(c.data_type)) << c.name;
            // Sample count is duration times rate, so the zero-rate channel stores 0 samples.
            EXPECT_EQ(vect.n_data, static_cast<std::uint64_t>(kDuration * c.data_rate));
            EXPECT_EQ(view.data.size(), kDuration * c.data_rate * width);
            EXPECT_TRUE(check.data(vect) == std::vector<std::byte>(view.data.begin(), view.data.end()))
                << c.name;
            EXPECT_EQ(got->channel_number, c.index);
            EXPECT_EQ(got->channel_group, 0u);
            // The bit count is 8 times the sample's byte width.
            EXPECT_EQ(got->n_bits, 8 * width);
            EXPECT_EQ(got->sample_rate, c.data_rate);
            EXPECT_EQ(got->units, c.units);
            EXPECT_EQ(got->slope, c.slope);
            EXPECT_EQ(got->bias, c.offset);
            // The channel's gain is stored in f_shift only for Complex32; every other type stores
            // 0.
            EXPECT_EQ(got->f_shift, c.data_type == DataType::Complex32 ? c.gain : 0.0);
            EXPECT_EQ(got->data_valid, 0);
            EXPECT_EQ(vect.name, c.name);
            EXPECT_EQ(vect.dims.at(0).unit_x, "time");
            EXPECT_EQ(vect.unit_y, c.units);
            // The step is 1/rate, and 0 for the zero-rate channel instead of a division by zero.
            EXPECT_EQ(vect.dims[0].dx, c.data_rate > 0 ? 1.0 / c.data_rate : 0.0) << c.name;

            // The dereference relies on new_raw_frame having accepted every rate under this
            // policy.
            const std::uint32_t g = *simple_frames::status_vector_rate(policy, c.data_rate);
            EXPECT_EQ(view.status_rate, g) << c.name;
            // With a status rate of 0 there is neither an aux vector in the file nor a status
            // buffer in the view. Under FastChannelsOnly this covers every rate up to 16,
            // including 0.
            if (g == 0) {
                EXPECT_TRUE(got->aux.empty()) << c.name;
                EXPECT_TRUE(view.status.empty());
                continue;
            }
            ASSERT_EQ(got->aux.size(), 1u) << c.name;
            const gwf::StoredVect& aux = got->aux[0];
            EXPECT_EQ(aux.name, "dataValid");
            EXPECT_EQ(aux.type, 1);
            // There are status-rate words per second: at 16 over 4 seconds that is 64 words.
            EXPECT_EQ(aux.n_data, g * kDuration);
            EXPECT_EQ(aux.dims.at(0).dx, 1.0 / g);
            EXPECT_EQ(aux.dims[0].unit_x, "");
            const auto status = check.data(aux);
            const auto written_status = std::as_bytes(view.status);
            EXPECT_TRUE(std::equal(status.begin(), status.end(), written_status.begin(),
                                   written_status.end()))
                << c.name;
            // memcpy avoids assuming the byte buffer is aligned for uint16_t. The smallest status
            // rate, 1, still gives 4 words over 4 seconds, so the four are always there.
            std::uint16_t first[4] = {};
            std::memcpy(first, status.data(), std::min(status.size(), sizeof first));
            EXPECT_EQ(std::vector<std::uint16_t>(first, first + 4),
                      (std::vector<std::uint16_t>{0, 0xBAD, 0x2000, 0}));
        }
    }
}

TEST(RawFrame, WithoutDetectorChannelsAreProcessedDataWithoutStatus) {
    TempDir dir("raw-proc");
    const ChannelListSummary summary = all_types_summary();
    // Without a detector, AllChannels has no effect: no channel gets a status buffer.
    auto frame = simple_frames::new_raw_frame(std::nullopt, kDuration, summary, 7,
                                              StatusVectorPolicy::AllChannels);
    ASSERT_TRUE(frame.has_value());
    fill(*frame);
    const auto written = simple_frames::write_frame_file(*frame, dir.path().string(), "X-X2_R", 1000);
    ASSERT_TRUE(written.has_value());
    const ReadBack check = gwf::testing::read_back(written->temp_path);
    ASSERT_TRUE(check.ok()) << check.problems;
    EXPECT_TRUE(check.frame().detect_proc.empty());
    EXPECT_TRUE(check.frame().adc.empty());
    // The leap-second count at GPS 1000 is 19, matching the value stored at GPS 960.
    EXPECT_EQ(check.frame().uleap_s, 19);
    for (std::size_t j = 0; j < summary.channels.size(); ++j) {
        const RawChannel& c = summary.channels[j];
        EXPECT_TRUE(frame->channels()[j].status.empty());
        EXPECT_EQ(frame->channels()[j].status_rate, 0u);
        const gwf::StoredProc* got = check.proc(c.name);
        ASSERT_NE(got, nullptr) << c.name;
        EXPECT_EQ(got->type, 1);
        EXPECT_EQ(got->sub_type, 0);
        EXPECT_EQ(got->t_range, kDuration);
        EXPECT_EQ(got->comment, "");
        ASSERT_EQ(got->data.size(), 1u);  // no further vectors
        EXPECT_TRUE(got->aux.empty());
        const auto& data = frame->channels()[j].data;
        EXPECT_TRUE(check.data(got->data[0]) == std::vector<std::byte>(data.begin(), data.end()));
    }
}

// Even with no channels, the frame keeps its raw-data name, one history record and the detector.
TEST(RawFrame, EmptySummaryStillHasHeaderHistoryAndDetector) {
    TempDir dir("raw-empty");
    auto frame = simple_frames::new_raw_frame(test_stand(), 16, ChannelListSummary{}, 0,
                                              StatusVectorPolicy::FastChannelsOnly);
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->channels().empty());
    const auto written = simple_frames::write_frame_file(*frame, dir.path().string(), "X", 16);
    ASSERT_TRUE(written.has_value());
    const ReadBack check = gwf::testing::read_back(written->temp_path);
    ASSERT_TRUE(check.ok()) << check.problems;
    ASSERT_EQ(check.file->frames.size(), 1u);
    EXPECT_TRUE(check.frame().raw_data_name.has_value());
    EXPECT_EQ(check.frame().history.size(), 1u);
    EXPECT_EQ(check.frame().detect_proc.size(), 1u);
    EXPECT_TRUE(check.frame().adc.empty());
}

TEST(RawFrame, RefusesWhatItCannotBuild) {
    ChannelListSummary summary;
    // Rate 24 is neither a multiple of 16 nor a divisor of 16, so AllChannels cannot give it a
    // status rate.
    summary.channels.push_back(RawChannel{"X2:A", DataType::Int16, 0, 24, 1, 1, 0, ""});
    auto refused = simple_frames::new_raw_frame(test_stand(), 16, summary, 0,
                                                StatusVectorPolicy::AllChannels);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text,
              "data rate 24 is not supported with status vectors on all channels (must be a "
              "multiple of 16 or divide 16)");
    // Without a detector the policy is not used.
    EXPECT_TRUE(simple_frames::new_raw_frame(std::nullopt, 16, summary, 0,
                                             StatusVectorPolicy::AllChannels)
                    .has_value());

    // 11 lies outside the values 0 to 10 that the summary helpers cover. It is refused even
    // without a detector.
    summary.channels[0].data_type = static_cast<DataType>(11);
    refused = simple_frames::new_raw_frame(std::nullopt, 16, summary, 0,
                                           StatusVectorPolicy::FastChannelsOnly);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "Unknown data type");

    // A negative rate is refused, and the message names the channel.
    summary.channels[0] = RawChannel{"X2:A", DataType::Int16, 0, -16, 1, 1, 0, ""};
    refused = simple_frames::new_raw_frame(test_stand(), 16, summary, 0,
                                           StatusVectorPolicy::FastChannelsOnly);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "channel X2:A has a negative data rate -16");

    summary.channels[0].data_rate = 16;
    // A negative duration is checked as well as channel rates.
    refused = simple_frames::new_raw_frame(test_stand(), -1, summary, 0,
                                           StatusVectorPolicy::FastChannelsOnly);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "frame duration -1 is negative");

    // Sizes are 64-bit: a product beyond memory is an error, not a wrap.
    summary.channels[0] = RawChannel{"X2:BIG", DataType::Float64, 0, 2147483647, 1, 1, 0, ""};
    // Rate and duration are both INT32_MAX, and the error kind is FrameLibrary.
    refused = simple_frames::new_raw_frame(std::nullopt, 2147483647, summary, 0,
                                           StatusVectorPolicy::FastChannelsOnly);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, simple_frames::ErrorKind::FrameLibrary);
}

TEST(RawFrame, NewVectorsAreZeroFilled) {
    // A detector with AllChannels gives every channel a status buffer, including the zero-rate
    // one, so both kinds of buffer are checked for zeros.
    auto frame = simple_frames::new_raw_frame(test_stand(), 2, all_types_summary(), 0,
                                              StatusVectorPolicy::AllChannels);
    ASSERT_TRUE(frame.has_value());
    for (const auto& view : frame->channels()) {
        EXPECT_TRUE(std::all_of(view.data.begin(), view.data.end(),
                                [](std::byte b) { return b == std::byte{0}; }));
        EXPECT_TRUE(std::all_of(view.status.begin(), view.status.end(),
                                [](std::uint16_t w) { return w == 0; }));
    }
}

}  // namespace
