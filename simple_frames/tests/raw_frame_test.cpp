#include "simple_frames/raw_frame.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "gwfcheck_runner.hpp"
#include "simple_frames/frame_file.hpp"
#include "test_channels.hpp"

namespace {

using gwf::testing::sha256_hex;
using gwf::testing::TempDir;
using ifo_stream::DataType;
using nlohmann::json;
using simple_frames::ChannelListSummary;
using simple_frames::DetectorInfo;
using simple_frames::RawChannel;
using simple_frames::StatusVectorPolicy;
using simple_frames::testing::fill_pattern;

constexpr std::int32_t kDuration = 4;

// The FrVect type code each DataType is written as.
int vect_code(DataType type) {
    constexpr int kCodes[] = {0, 1, 4, 5, 3, 2, 6, 12, 9, 10, 11};
    return kCodes[static_cast<int>(type)];
}

ChannelListSummary all_types_summary() {
    ChannelListSummary summary;
    summary.config_crc = 99;
    const int rates[] = {16, 2048, 256, 16, 1024, 4, 32, 8, 64, 16384, 128};
    std::uint32_t index = 0;
    for (DataType type : ifo_stream::kAllDataTypes) {
        const int i = static_cast<int>(type);
        summary.channels.push_back(RawChannel{
            fmt::format("X2:TYPE-{}_{}", ifo_stream::data_type_name(type), i), type,
            index, rates[i], 2.5f + i, 0.5f * (i + 1), -1.0f * i,
            i % 2 ? "counts" : "V"});
        index += 1 + i % 3;  // gaps where test points were left out
    }
    return summary;
}

DetectorInfo test_stand() {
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
            view.status[k] = k % 3 == 0 ? 0 : (k % 3 == 1 ? 0x0BAD : 0x2000);
        }
    }
}

const json& channel_named(const json& report, const std::string& name) {
    for (const json& channel : report["frames"][0]["channels"]) {
        if (channel["name"] == name) {
            return channel;
        }
    }
    static const json missing;
    ADD_FAILURE() << "no channel " << name;
    return missing;
}

TEST(RawFrame, FixedListWithDetectorAndStatusVectorsReadsBackAsWritten) {
    TempDir dir("raw-frame");
    const ChannelListSummary summary = all_types_summary();
    for (StatusVectorPolicy policy : {StatusVectorPolicy::FastChannelsOnly, StatusVectorPolicy::AllChannels}) {
        auto frame = simple_frames::new_raw_frame(test_stand(), kDuration, summary, 0, policy);
        ASSERT_TRUE(frame.has_value()) << frame.error().text;
        fill(*frame);
        frame->set_run(1234);
        const auto written = simple_frames::write_frame_file(*frame, dir.path().string(), "X-X2_R",
                                                             1300000000);
        ASSERT_TRUE(written.has_value()) << written.error().text;

        const auto check = gwf::testing::check_frame_file(written->temp_path);
        ASSERT_EQ(check.exit_status, 0) << check.output;
        const auto inspected = gwf::testing::inspect_frame_file(written->temp_path, 4);
        ASSERT_EQ(inspected.exit_status, 0) << inspected.output;
        const json& report = check.report;
        const json& f = report["frames"][0];
        EXPECT_EQ(f["frameh"]["name"], "KOVA");
        EXPECT_EQ(f["frameh"]["run"], 1234);
        EXPECT_EQ(f["frameh"]["frame"], 1);
        EXPECT_EQ(f["frameh"]["GTimeS"], 1300000000);
        EXPECT_EQ(f["frameh"]["ULeapS"], 37);
        EXPECT_EQ(f["frameh"]["dt"], kDuration);
        EXPECT_EQ(f["detectors"][0]["name"], "TST_4K");
        EXPECT_EQ(f["detectors"][0]["prefix"], "X2");
        EXPECT_EQ(report["structures"]["FrHistory"], 1);
        ASSERT_EQ(f["channels"].size(), summary.channels.size());

        for (std::size_t j = 0; j < summary.channels.size(); ++j) {
            const RawChannel& c = summary.channels[j];
            const auto& view = frame->channels()[j];
            const json& got = channel_named(report, c.name);
            const std::size_t width = ifo_stream::data_type_width(c.data_type);
            EXPECT_EQ(got["kind"], "adc");
            EXPECT_EQ(got["type"], vect_code(c.data_type)) << c.name;
            EXPECT_EQ(got["nData"], kDuration * c.data_rate);
            EXPECT_EQ(view.data.size(), kDuration * c.data_rate * width);
            EXPECT_EQ(got["sha256"], sha256_hex(view.data)) << c.name;
            const json& fields = got["fields"];
            EXPECT_EQ(fields["channelNumber"], c.index);
            EXPECT_EQ(fields["channelGroup"], 0);
            EXPECT_EQ(fields["nBits"], 8 * width);
            EXPECT_EQ(fields["sampleRate"], c.data_rate);
            EXPECT_EQ(fields["units"], c.units);
            EXPECT_EQ(fields["slope"], c.slope);
            EXPECT_EQ(fields["bias"], c.offset);
            EXPECT_EQ(fields["fShift"], c.data_type == DataType::Complex32 ? c.gain : 0.0);
            EXPECT_EQ(fields["dataValid"], 0);
            EXPECT_EQ(got["vector"]["name"], c.name);
            EXPECT_EQ(got["vector"]["unitX"], json::array({"time"}));
            EXPECT_EQ(got["vector"]["unitY"], c.units);
            EXPECT_EQ(got["vector"]["dx"], json::array({1.0 / c.data_rate}));

            const std::uint32_t g = *simple_frames::status_vector_rate(policy, c.data_rate);
            EXPECT_EQ(view.status_rate, g) << c.name;
            const json& aux = channel_named(inspected.report, c.name)["aux"];
            if (g == 0) {
                EXPECT_TRUE(aux.is_null()) << c.name;
                EXPECT_TRUE(view.status.empty());
                continue;
            }
            ASSERT_FALSE(aux.is_null()) << c.name;
            EXPECT_EQ(aux["name"], "dataValid");
            EXPECT_EQ(aux["type"], 1);
            EXPECT_EQ(aux["nData"], g * kDuration);
            EXPECT_EQ(aux["dx"], json::array({1.0 / g}));
            EXPECT_EQ(aux["unitX"], json::array({""}));
            EXPECT_EQ(aux["first"], json::array({0, 0xBAD, 0x2000, 0}));
            EXPECT_EQ(aux["sha256"], sha256_hex(std::as_bytes(view.status)));
        }
    }
}

TEST(RawFrame, WithoutDetectorChannelsAreProcessedDataWithoutStatus) {
    TempDir dir("raw-proc");
    const ChannelListSummary summary = all_types_summary();
    auto frame = simple_frames::new_raw_frame(std::nullopt, kDuration, summary, 7,
                                              StatusVectorPolicy::AllChannels);
    ASSERT_TRUE(frame.has_value());
    fill(*frame);
    const auto written = simple_frames::write_frame_file(*frame, dir.path().string(), "X-X2_R", 1000);
    ASSERT_TRUE(written.has_value());
    const auto check = gwf::testing::check_frame_file(written->temp_path);
    ASSERT_EQ(check.exit_status, 0) << check.output;
    EXPECT_TRUE(check.report["frames"][0]["detectors"].empty());
    EXPECT_EQ(check.report["frames"][0]["frameh"]["ULeapS"], 19);
    for (std::size_t j = 0; j < summary.channels.size(); ++j) {
        const RawChannel& c = summary.channels[j];
        EXPECT_TRUE(frame->channels()[j].status.empty());
        EXPECT_EQ(frame->channels()[j].status_rate, 0u);
        const json& got = channel_named(check.report, c.name);
        EXPECT_EQ(got["kind"], "proc");
        EXPECT_EQ(got["fields"]["type"], 1);
        EXPECT_EQ(got["fields"]["subType"], 0);
        EXPECT_EQ(got["fields"]["tRange"], kDuration);
        EXPECT_EQ(got["fields"]["comment"], "");
        EXPECT_FALSE(got["fields"].contains("nBits"));
        EXPECT_FALSE(got["fields"].contains("sampleRate"));
        EXPECT_EQ(got["more_vectors"], 0);
        EXPECT_EQ(got["sha256"], sha256_hex(frame->channels()[j].data));
    }
}

TEST(RawFrame, EmptySummaryStillHasHeaderHistoryAndDetector) {
    TempDir dir("raw-empty");
    auto frame = simple_frames::new_raw_frame(test_stand(), 16, ChannelListSummary{}, 0,
                                              StatusVectorPolicy::FastChannelsOnly);
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->channels().empty());
    const auto written = simple_frames::write_frame_file(*frame, dir.path().string(), "X", 16);
    ASSERT_TRUE(written.has_value());
    const auto check = gwf::testing::check_frame_file(written->temp_path);
    ASSERT_EQ(check.exit_status, 0) << check.output;
    const json& structures = check.report["structures"];
    EXPECT_EQ(structures["FrameH"], 1);
    EXPECT_EQ(structures["FrRawData"], 1);
    EXPECT_EQ(structures["FrHistory"], 1);
    EXPECT_EQ(structures["FrDetector"], 1);
    EXPECT_FALSE(structures.contains("FrAdcData"));
}

TEST(RawFrame, RefusesWhatItCannotBuild) {
    ChannelListSummary summary;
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

    summary.channels[0].data_type = static_cast<DataType>(11);
    refused = simple_frames::new_raw_frame(std::nullopt, 16, summary, 0,
                                           StatusVectorPolicy::FastChannelsOnly);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "Unknown data type");

    summary.channels[0] = RawChannel{"X2:A", DataType::Int16, 0, -16, 1, 1, 0, ""};
    refused = simple_frames::new_raw_frame(test_stand(), 16, summary, 0,
                                           StatusVectorPolicy::FastChannelsOnly);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "channel X2:A has a negative data rate -16");

    summary.channels[0].data_rate = 16;
    refused = simple_frames::new_raw_frame(test_stand(), -1, summary, 0,
                                           StatusVectorPolicy::FastChannelsOnly);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "frame duration -1 is negative");

    // Sizes are 64-bit: a product beyond memory is an error, not a wrap.
    summary.channels[0] = RawChannel{"X2:BIG", DataType::Float64, 0, 2147483647, 1, 1, 0, ""};
    refused = simple_frames::new_raw_frame(std::nullopt, 2147483647, summary, 0,
                                           StatusVectorPolicy::FastChannelsOnly);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, simple_frames::ErrorKind::FrameLibrary);
}

TEST(RawFrame, NewVectorsAreZeroFilled) {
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
