/*
 * Tests `debug_form` and `debug_float`, which render startup settings as single-line text. Floats
 * use the shortest form that reads back to the same value at their own width. Enum and variant
 * alternatives print by name, and records print as "Name { field: value, ... }". Optionals print
 * as `Some(...)` or `None`, and strings are quoted with escapes. The cases build on one another:
 * floats, then single records, then the test-stand description, then a whole `ConfigInfo`.
 */
#include "vorlex/startup/debug_form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "vorlex/startup/build_config_info.hpp"

namespace {

using namespace vorlex;

// Magnitudes from 1e-4 up to just below 1e16 are written positionally, with ".0" added to whole
// numbers. Values outside that range use an exponent with no plus sign and no leading zeros.
// Negative zero keeps its sign, NaN prints as "NaN" and infinities as "inf".
TEST(DebugFloat, ShortestRoundTripForm64) {
    const struct {
        double value;
        std::string text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {449.0, "449.0"},
        {0.1, "0.1"},
        {123456.789, "123456.789"},
        {-1.5843089818954468, "-1.5843089818954468"},
        {0.5334230065345764, "0.5334230065345764"},
        {0.0001, "0.0001"},                        // the lower bound is positional
        {0.00009999, "9.999e-5"},
        {1.25e-5, "1.25e-5"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},  // just below the upper bound
        {1e16, "1e16"},
        {1.5e300, "1.5e300"},
        {-2.5e-300, "-2.5e-300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::nan(""), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    // The expected text doubles as the failure tag, so a mismatch names its case.
    for (const auto& c : cases) EXPECT_EQ(debug_float(c.value), c.text) << c.text;
}

// The shortest digits are chosen for the 32-bit value itself. So 0.1F prints as "0.1" and not as
// the longer digits of its 64-bit widening. The positional range is the same as for doubles.
TEST(DebugFloat, ShortestRoundTripFormAtThe32BitWidth) {
    const struct {
        float value;
        std::string text;
    } cases[] = {
        {0.1F, "0.1"},
        {142.554F, "142.554"},
        {-0.0006195F, "-0.0006195"},
        {1997.575F, "1997.575"},
        {0.0001F, "0.0001"},
        {1.25e-5F, "1.25e-5"},
        {16777216.0F, "16777216.0"},
        {1e16F, "1e16"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_float(c.value), c.text) << c.text;
}

// `Simple` and `GpsBased` print only the directory and ignore the prefix argument.
// `PrefixAndGpsBased` prints the prefix as well, wrapped in `FramePrefix`. Nested records and
// variants are written inline, and a quote inside a string is escaped.
TEST(DebugForm, VariantsAndRecords) {
    EXPECT_EQ(debug_form(DetectorDescription{detector::PostProcessedData{}}), "PostProcessedData");
    EXPECT_EQ(debug_form(DetectorDescription{detector::Ruk4k{}}), "Ruk4k");
    EXPECT_EQ(debug_form(DetectorDescription{detector::Vam4k{}}), "Vam4k");
    EXPECT_EQ(debug_form(FrameDirectory{FrameDirectory::Layout::Simple, "", "frames/raw"}),
              R"(Simple("frames/raw"))");
    EXPECT_EQ(debug_form(FrameDirectory{FrameDirectory::Layout::GpsBased, "", "d"}), R"(GpsBased("d"))");
    EXPECT_EQ(debug_form(FrameDirectory{FrameDirectory::Layout::PrefixAndGpsBased, "X-X1_R", "frames/raw"}),
              R"(PrefixAndGpsBased(FramePrefix("X-X1_R"), "frames/raw"))");
    EXPECT_EQ(debug_form(StatusVectorPolicy::AllChannels), "AllChannels");
    EXPECT_EQ(debug_form(RunNumberHashVersion::V0Broken), "V0Broken");
    EXPECT_EQ(debug_form(NDSConfig{8088}), "NDSConfig { port: 8088 }");
    EXPECT_EQ(debug_form(MTrendRawConfig{detector::Vam4k{}, "a\"b", 5}),
              R"(MTrendRawConfig { detector: Vam4k, frame_dir: "a\"b", period_minutes: 5 })");
    EXPECT_EQ(debug_form(TrendFrameConfig{detector::Ruk4k{}, "X-X1_T",
                                          {FrameDirectory::Layout::Simple, "", "t"}, 10}),
              R"(TrendFrameConfig { detector: Ruk4k, frame_type: "X-X1_T", frame_dir: Simple("t"), period_minutes: 10 })");
}

// Latitude and longitude print with 64-bit digits, while the other angles and distances print in
// the shorter 32-bit form.
TEST(DebugForm, TestStandDetector) {
    EXPECT_EQ(debug_form(DetectorDescription{test_stand_description()}),
              "Custom(CustomDetectorDescription { name: \"TST_4K\", prefix: \"X2\", latitude: "
              "0.5334230065345764, longitude: -1.5843089818954468, elevation: -6.574, arm_x_azimuth: "
              "4.403178, arm_y_azimuth: 2.83238, arm_x_altitude: -0.0003121, arm_y_altitude: "
              "-0.0006107, arm_x_midpoint: 1997.575, arm_y_midpoint: 1997.575, local_time: 0 })");
}

// Unset optional sections print as `None`, the detector prints by its alternative name alone, and
// `run_number_version` is an optional, shown as `Some(V1)`.
TEST(DebugForm, SettingsLineOfRukWithRawFrames) {
    ConfigInfo info;
    info.source = "mbuf://local_dc?size_mb=100;file:///tmp/daq/master";
    info.raw_data = RawFrameConfig{detector::Ruk4k{}, "X-X1_R",
                                   {FrameDirectory::Layout::Simple, "", "frames/raw"}, 16, 2,
                                   StatusVectorPolicy::FastChannelsOnly};
    info.detector = detector::Ruk4k{};
    info.epics_prefix = "X2:DAQ-NEW";
    info.run_number_version = RunNumberHashVersion::V1;
    EXPECT_EQ(debug_form(info),
              "ConfigInfo { source: \"mbuf://local_dc?size_mb=100;file:///tmp/daq/master\", "
              "raw_data: Some(RawFrameConfig { detector: Ruk4k, frame_type: \"X-X1_R\", frame_dir: "
              "Simple(\"frames/raw\"), period_seconds: 16, num_writers: 2, status_vectors: "
              "FastChannelsOnly }), sec_trend_data: None, min_trend_data: None, "
              "min_trend_raw_data: None, detector: Ruk4k, epics_prefix: \"X2:DAQ-NEW\", nds: None, "
              "run_number_server: None, run_number_version: Some(V1), dump_graph: None }");
}

// Newline, tab and quote are escaped, so the line holds no raw newline. An empty `dump_graph` is
// `Some("")`, which keeps "set but empty" distinct from `None`.
TEST(DebugForm, OptionalTextsAndEscapesStayOnOneLine) {
    ConfigInfo info;
    info.source = "a\nb\t\"c\"";
    info.run_number_server = "host:5556";
    info.dump_graph = "";
    auto line = debug_form(info);
    EXPECT_NE(line.find(R"(source: "a\nb\t\"c\"")"), std::string::npos);
    EXPECT_NE(line.find(R"(run_number_server: Some("host:5556"))"), std::string::npos);
    EXPECT_NE(line.find(R"(run_number_version: None, dump_graph: Some(""))"), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
