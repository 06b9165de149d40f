/*
 * Tests build_config_info on command lines parsed as the program would parse them. parsed puts the
 * program name in front of the arguments, and build captures stdout around the call so that
 * warnings can be compared. The cases show the order of the checks, which outputs get a record,
 * the status-vector policy and its warning, and how run-number versions and empty texts are read.
 * They also cover how the directory style reaches each frame output and which values are left
 * unchecked.
 */
#include "vorlex/startup/build_config_info.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorlex/startup/debug_form.hpp"

namespace {

using namespace vorlex;

const std::string kNoDetector =
    "please select a detector: --ruk, --vam, --test-x2, --post-processed, or --ifo-description-file";
const std::string kNoWriters = "--raw-writers must be >= 1";
const std::string kNoOutput =
    "please select at least one output: --raw-frames, --second-trend-frames, --minute-trend-frames, "
    "--minute-raw-trends, or --nds";
const std::string kWarning =
    "Warning: --status-all-channels has no effect with --post-processed; postprocessed (FrProcData) "
    "frames carry no dataValid status vectors\n";

// If parsing fails, the test is marked failed and a default Config is used, so the later checks
// still run.
Config parsed(std::vector<std::string> args) {
    args.insert(args.begin(), "vorlex");
    auto config = parse_command_line(args);
    EXPECT_TRUE(config);
    return config ? *config : Config{};
}

struct Outcome {
    std::expected<ConfigInfo, VorlexError> result;
    std::string stdout_text;
};

Outcome build(std::vector<std::string> args) {
    Config config = parsed(std::move(args));
    testing::internal::CaptureStdout();
    auto result = build_config_info(config);
    return {std::move(result), testing::internal::GetCapturedStdout()};
}

// The cases trace this order: detector first, since writers 0 alone still reports the missing
// detector, and an unreadable description file is reported before the writer count. Then the
// writer count, then the post-processed warning, then the output choice. Case seven prints the
// warning and fails on output, while case eight fails on writers and prints nothing, so the
// warning comes after the writer check.
TEST(BuildConfigInfo, ChecksInOrderAndReportsTheFirstBrokenRule) {
    const struct {
        std::vector<std::string> args;
        std::string error;
        bool warning;
    } cases[] = {
        {{}, kNoDetector, false},
        {{"--raw-writers", "0"}, kNoDetector, false},
        {{"--ifo-description-file", "/nonexistent/x.toml", "--raw-writers", "0"},
         "cannot read '/nonexistent/x.toml': No such file or directory (os error 2)", false},
        {{"--ruk", "--nds", "--raw-writers", "0"}, kNoWriters, false},
        {{"--ruk", "--raw-writers", "0"}, kNoWriters, false},
        {{"--ruk"}, kNoOutput, false},
        {{"--post-processed", "--status-all-channels"}, kNoOutput, true},
        {{"--post-processed", "--status-all-channels", "--raw-writers", "0"}, kNoWriters, false},
    };
    for (const auto& c : cases) {
        auto outcome = build(c.args);
        ASSERT_FALSE(outcome.result) << c.error;
        EXPECT_EQ(outcome.result.error(), VorlexError(VorlexErrorKind::VorlexConfigurationError, c.error));
        EXPECT_EQ(outcome.stdout_text, c.warning ? kWarning : "");
    }
}

// --frame-dir is accepted even though no frame output is chosen; only the NDS record is filled,
// with 8088.
TEST(BuildConfigInfo, OnlySelectedOutputsGetARecord) {
    auto outcome = build({"--test-x2", "--nds", "--frame-dir", "ignored"});
    ASSERT_TRUE(outcome.result);
    const ConfigInfo& info = *outcome.result;
    EXPECT_EQ(info.nds, NDSConfig{8088});
    EXPECT_FALSE(info.raw_data);
    EXPECT_FALSE(info.sec_trend_data);
    EXPECT_FALSE(info.min_trend_data);
    EXPECT_FALSE(info.min_trend_raw_data);
    EXPECT_EQ(info.detector, DetectorDescription{test_stand_description()});
    EXPECT_EQ(outcome.stdout_text, "");
}

// --status-all-channels still sets AllChannels for post-processed data; the only difference is the
// printed warning.
TEST(BuildConfigInfo, StatusVectorPolicyAndTheWarning) {
    auto post = build({"--post-processed", "--status-all-channels", "--raw-frames"});
    ASSERT_TRUE(post.result);
    EXPECT_EQ(post.stdout_text, kWarning);
    EXPECT_EQ(post.result->raw_data->status_vectors, StatusVectorPolicy::AllChannels);
    EXPECT_EQ(post.result->raw_data->detector, DetectorDescription{detector::PostProcessedData{}});

    auto ruk = build({"--ruk", "--status-all-channels", "--raw-frames"});
    ASSERT_TRUE(ruk.result);
    EXPECT_EQ(ruk.stdout_text, "");
    EXPECT_EQ(ruk.result->raw_data->status_vectors, StatusVectorPolicy::AllChannels);

    auto plain = build({"--vam", "--raw-frames"});
    EXPECT_EQ(plain.result->raw_data->status_vectors, StatusVectorPolicy::FastChannelsOnly);
}

// "v1" and "latest" give configs equal in value and in debug form. An empty server or graph text
// becomes nullopt rather than an empty string.
TEST(BuildConfigInfo, RunNumberVersionAndEmptyTexts) {
    auto v1 = build({"--ruk", "--nds", "--run-number-version", "v1"});
    auto latest = build({"--ruk", "--nds", "--run-number-version", "latest"});
    auto broken = build({"--ruk", "--nds", "--run-number-version", "v0-broken"});
    EXPECT_EQ(*v1.result, *latest.result);
    EXPECT_EQ(debug_form(*v1.result), debug_form(*latest.result));
    EXPECT_EQ(v1.result->run_number_version, RunNumberHashVersion::V1);
    EXPECT_EQ(broken.result->run_number_version, RunNumberHashVersion::V0Broken);

    auto empty = build({"--ruk", "--nds", "--run-number-server", "", "--dump-graph", ""});
    EXPECT_EQ(empty.result->run_number_server, std::nullopt);
    EXPECT_EQ(empty.result->dump_graph, std::nullopt);
    auto given = build({"--ruk", "--nds", "--run-number-server", "h:1", "--dump-graph", "g.dot"});
    EXPECT_EQ(given.result->run_number_server, "h:1");
    EXPECT_EQ(given.result->dump_graph, "g.dot");
}

// Each frame output gets its own prefix and base directory: _R for raw, _T for second trends, _M
// for minute trends. The minute raw trend record holds no directory style, so by-gps does not show
// in it.
TEST(BuildConfigInfo, DirectoryStyleAppliesToFrameOutputsOnly) {
    auto prefixed = build({"--ruk", "--raw-frames", "--second-trend-frames", "--minute-trend-frames",
                           "--directory-style", "by-prefix-and-gps"});
    ASSERT_TRUE(prefixed.result);
    EXPECT_EQ(debug_form(prefixed.result->raw_data->frame_dir),
              R"(PrefixAndGpsBased(FramePrefix("X-X1_R"), "frames/raw"))");
    EXPECT_EQ(debug_form(prefixed.result->sec_trend_data->frame_dir),
              R"(PrefixAndGpsBased(FramePrefix("X-X1_T"), "frames/trend/second"))");
    EXPECT_EQ(debug_form(prefixed.result->min_trend_data->frame_dir),
              R"(PrefixAndGpsBased(FramePrefix("X-X1_M"), "frames/trend/minute"))");

    auto raw_trend = build({"--ruk", "--minute-raw-trends", "--directory-style", "by-gps"});
    ASSERT_TRUE(raw_trend.result);
    EXPECT_EQ(raw_trend.result->min_trend_raw_data,
              (MTrendRawConfig{detector::Ruk4k{}, "frames/trend/raw-trend", 5}));
}

// Period 0 and an empty frame type pass here unchanged; period 0 is only refused later, when the
// raw frame pipeline is built.
TEST(BuildConfigInfo, PeriodsAndNamesAreNotChecked) {
    auto outcome = build({"--ruk", "--raw-frames", "--period", "0", "--frame-type", "", "--source", "x"});
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->raw_data->period_seconds, 0U);
    EXPECT_EQ(outcome.result->raw_data->frame_type, "");
    EXPECT_EQ(outcome.result->source, "x");
}

}  // namespace
