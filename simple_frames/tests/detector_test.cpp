#include "simple_frames/detector.hpp"

#include <gtest/gtest.h>

#include "gwfcheck_runner.hpp"
#include "simple_frames/frame_file.hpp"
#include "simple_frames/raw_frame.hpp"

namespace {

using nlohmann::json;
using simple_frames::CustomDetectorDescription;
using simple_frames::DetectorDescription;

// The detector record as the checker reads it back from a written frame.
json written_detector(const simple_frames::DetectorInfo& info) {
    gwf::testing::TempDir dir("detector");
    auto frame = simple_frames::new_raw_frame(info, 1, {}, 0,
                                              simple_frames::StatusVectorPolicy::FastChannelsOnly);
    const auto written = simple_frames::write_frame_file(*frame, dir.path().string(), "X", 0);
    const auto check = gwf::testing::check_frame_file(written->temp_path);
    EXPECT_EQ(check.exit_status, 0) << check.output;
    return check.report["frames"][0]["detectors"][0];
}

void expect_record(const json& d, const char* name, const char* prefix,
                   const std::array<double, 2>& lon_lat, const std::array<float, 7>& values) {
    EXPECT_EQ(d["name"], name);
    EXPECT_EQ(d["prefix"], prefix);
    EXPECT_EQ(d["longitude"], lon_lat[0]);
    EXPECT_EQ(d["latitude"], lon_lat[1]);
    const char* keys[] = {"elevation",    "armXazimuth",  "armYazimuth", "armXaltitude",
                          "armYaltitude", "armXmidpoint", "armYmidpoint"};
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(d[keys[i]].get<float>(), values[i]) << keys[i];
    }
}

TEST(Detector, BuiltInRecords) {
    const json h1 = written_detector(simple_frames::new_h1_detector());
    expect_record(h1, "RUK_4k", "H1", {-2.0840768814086914, 0.810795247554779},
                  {142.554f, 5.654877f, 4.0840807f, -0.0006195f, 1.25e-05f, 1997.542f, 1997.522f});
    EXPECT_EQ(h1["localTime"], 0);
    const json l1 = written_detector(simple_frames::new_l1_detector());
    expect_record(l1, "VAM_4k", "L1", {-1.584309, 0.533423},
                  {-6.574f, 4.403178f, 2.83238f, -0.0003121f, -0.0006107f, 1997.575f, 1997.575f});
    EXPECT_EQ(l1["localTime"], 0);
}

TEST(Detector, DescriptionsChooseTheRecord) {
    auto none = simple_frames::new_detector_info(simple_frames::detector::PostProcessedData{});
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto ruk = simple_frames::new_detector_info(simple_frames::detector::Ruk4k{});
    EXPECT_EQ((*ruk)->record().name, "RUK_4k");
    auto vam = simple_frames::new_detector_info(simple_frames::detector::Vam4k{});
    EXPECT_EQ((*vam)->record().name, "VAM_4k");

    // The description holds latitude first; the record takes longitude first.
    const CustomDetectorDescription stand{"TST_4K", "X2", 0.5334230065345764,
                                          -1.5843089818954468, -6.574f, 4.403178f, 2.83238f,
                                          -0.0003121f, -0.0006107f, 1997.575f, 1997.576f, 3600};
    auto custom = simple_frames::new_detector_info(stand);
    ASSERT_TRUE(custom.has_value() && custom->has_value());
    const json d = written_detector(**custom);
    expect_record(d, "TST_4K", "X2", {-1.5843089818954468, 0.5334230065345764},
                  {-6.574f, 4.403178f, 2.83238f, -0.0003121f, -0.0006107f, 1997.575f, 1997.576f});
    EXPECT_EQ(d["localTime"], 3600);
}

TEST(Detector, CustomRecordsThatCannotBeStoredAreRefused) {
    CustomDetectorDescription bad{"TST", "X2Y", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto refused = simple_frames::new_detector_info(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "detector prefix must have at most 2 characters: 'X2Y'");
    bad.prefix = "X2";
    bad.name = std::string("T\0T", 3);
    refused = simple_frames::new_detector_info(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "text cannot be stored in a frame file: 'T' holds a NUL byte");
}

}  // namespace
