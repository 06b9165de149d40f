/*
 * Tests detector records by writing a one-second raw frame with no channels, reading the file back
 * and comparing the detector record it carries. written_detector does the round trip.
 * expect_record checks the name, the two-letter prefix, the position and seven float fields in a
 * fixed order. The cases cover the two built-in detectors, the descriptions that choose a record,
 * and custom descriptions that are refused.
 */
#include "simple_frames/detector.hpp"

#include <gtest/gtest.h>

#include "frame_check.hpp"
#include "simple_frames/frame_file.hpp"
#include "simple_frames/raw_frame.hpp"

namespace {

using simple_frames::CustomDetectorDescription;
using simple_frames::DetectorDescription;

// The detector record as it reads back from a written frame.
gwf::Detector written_detector(const simple_frames::DetectorInfo& info) {
    gwf::testing::TempDir dir("detector");
    // Duration 1, an empty channel summary and run 0 make a small frame that still carries the
    // detector record.
    auto frame = simple_frames::new_raw_frame(info, 1, {}, 0,
                                              simple_frames::StatusVectorPolicy::FastChannelsOnly);
    const auto written = simple_frames::write_frame_file(*frame, dir.path().string(), "X", 0);
    const auto check = gwf::testing::read_back(written->temp_path);
    EXPECT_TRUE(check.ok()) << check.problems;
    // Any missing piece fails the test and returns a default record, so later checks fail instead
    // of indexing an empty list.
    if (!check.file || check.file->frames.empty() || check.frame().detect_proc.empty()) {
        ADD_FAILURE() << "no detector read back";
        return {};
    }
    return check.frame().detect_proc[0];
}

void expect_record(const gwf::Detector& d, const char* name, const char* prefix,
                   const std::array<double, 2>& lon_lat, const std::array<float, 7>& values) {
    EXPECT_EQ(d.name, name);
    // Only the first two characters of the prefix storage are compared.
    EXPECT_EQ(std::string(d.prefix.data(), 2), prefix);
    EXPECT_EQ(d.longitude, lon_lat[0]);
    EXPECT_EQ(d.latitude, lon_lat[1]);
    // This order must match the order of values in each call below: elevation, then the arm
    // azimuths, altitudes and midpoints.
    const float read[] = {d.elevation,      d.arm_x_azimuth,  d.arm_y_azimuth, d.arm_x_altitude,
                          d.arm_y_altitude, d.arm_x_midpoint, d.arm_y_midpoint};
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(read[i], values[i]) << i;
    }
}

TEST(Detector, BuiltInRecords) {
    const gwf::Detector h1 = written_detector(simple_frames::new_h1_detector());
    expect_record(h1, "RUK_4k", "H1", {-2.0840768814086914, 0.810795247554779},
                  {142.554f, 5.654877f, 4.0840807f, -0.0006195f, 1.25e-05f, 1997.542f, 1997.522f});
    EXPECT_EQ(h1.local_time, 0);
    const gwf::Detector l1 = written_detector(simple_frames::new_l1_detector());
    expect_record(l1, "VAM_4k", "L1", {-1.584309, 0.533423},
                  {-6.574f, 4.403178f, 2.83238f, -0.0003121f, -0.0006107f, 1997.575f, 1997.575f});
    EXPECT_EQ(l1.local_time, 0);
}

TEST(Detector, DescriptionsChooseTheRecord) {
    auto none = simple_frames::new_detector_info(simple_frames::detector::PostProcessedData{});
    ASSERT_TRUE(none.has_value());
    // Post-processed data succeeds but holds no detector, which makes the raw builder write
    // processed-data records instead of ADC records.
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
    const gwf::Detector d = written_detector(**custom);
    expect_record(d, "TST_4K", "X2", {-1.5843089818954468, 0.5334230065345764},
                  {-6.574f, 4.403178f, 2.83238f, -0.0003121f, -0.0006107f, 1997.575f, 1997.576f});
    // The custom local time of 3600 survives the round trip, while the built-in records read back
    // 0.
    EXPECT_EQ(d.local_time, 3600);
}

TEST(Detector, CustomRecordsThatCannotBeStoredAreRefused) {
    CustomDetectorDescription bad{"TST", "X2Y", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto refused = simple_frames::new_detector_info(bad);
    ASSERT_FALSE(refused.has_value());
    // A three-character prefix is refused because the record holds at most 2.
    EXPECT_EQ(refused.error().text, "detector prefix must have at most 2 characters: 'X2Y'");
    bad.prefix = "X2";
    // Passing the length 3 keeps the embedded NUL, which construction from a plain C string would
    // stop at.
    bad.name = std::string("T\0T", 3);
    refused = simple_frames::new_detector_info(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "text cannot be stored in a frame file: 'T' holds a NUL byte");
}

}  // namespace
