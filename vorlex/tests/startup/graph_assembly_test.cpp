#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorlex/startup/graph_assembly.hpp"

namespace {

using vorlex::ConfigInfo;
using vorlex::VorlexError;
using vorlex::VorlexErrorKind;

TEST(TrendFrameLength, RefusesZeroAndPeriodsWhoseSecondsOverflow) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t minutes;
        bool valid;
    };
    for (auto [minutes, valid] : {Case{0, false}, Case{1, true}, Case{60, true}, Case{kMax / 60, true},
                                  Case{kMax / 60 + 1, false}, Case{kMax, false},
                                  // wraps to a multiple of 60, which a wrap-around test misses
                                  Case{(kMax / 60 + 1) * 4, false}}) {
        auto length = vorlex::trend_frame_length(minutes);
        EXPECT_EQ(length.has_value(), valid) << minutes;
        if (valid) {
            EXPECT_EQ(*length, minutes * 60);
        } else {
            EXPECT_EQ(length.error(), VorlexError(VorlexErrorKind::VorlexInvalidPeriodSelected));
        }
    }
}

vorlex::TrendFrameConfig trend(std::uint64_t period_minutes) {
    vorlex::TrendFrameConfig config;
    config.period_minutes = period_minutes;
    return config;
}

std::string assembly_error(const ConfigInfo& config) {
    vorlex::RunLosses losses;
    auto graph = vorlex::assemble_processing_graph(config, nullptr, losses);
    EXPECT_FALSE(graph.has_value());
    return graph ? std::string() : graph.error().debug();
}

std::string refusal(const std::string& output) {
    return "VorlexDataPipelineError(\"An general error was returned, " + output +
           " is not available yet, could not build graph\")";
}

// Outputs whose branch is not part of the build yet are refused, each with
// its own clear text, before anything starts.
TEST(AssembleProcessingGraph, RefusesOutputsNotAvailableYet) {
    ConfigInfo nds;
    nds.nds = vorlex::NDSConfig{8088};
    EXPECT_EQ(assembly_error(nds), refusal("the NDS1 server (--nds)"));

    ConfigInfo raw_minutes;
    raw_minutes.min_trend_raw_data = vorlex::MTrendRawConfig{};
    EXPECT_EQ(assembly_error(raw_minutes), refusal("the raw minute trends (--minute-raw-trends)"));

    ConfigInfo minutes;
    minutes.min_trend_data = trend(60);
    EXPECT_EQ(assembly_error(minutes), refusal("minute-trend frames (--minute-trend-frames)"));

    ConfigInfo seconds;
    seconds.sec_trend_data = trend(10);
    EXPECT_EQ(assembly_error(seconds), refusal("second-trend frames (--second-trend-frames)"));
}

TEST(AssembleProcessingGraph, RawFramesFeedTheInputStage) {
    // The raw-frame branch is built; a source of no known kind then fails
    // the input stage.
    ConfigInfo raw;
    raw.source = "foo";
    raw.raw_data = vorlex::RawFrameConfig{};
    raw.raw_data->num_writers = 1;
    raw.raw_data->period_seconds = 16;
    raw.raw_data->frame_dir.directory = testing::TempDir();
    auto registry = std::make_shared<vorlex::MetricsRegistry>(std::vector<vorlex::RegistrationSender>{});
    vorlex::RunLosses losses;
    auto graph = vorlex::assemble_processing_graph(raw, registry, losses);
    ASSERT_FALSE(graph.has_value());
    EXPECT_EQ(graph.error().debug(),
              "VorlexDataPipelineError(\"An general error was returned, No valid source was found, could "
              "not build graph\")");
}

TEST(AssembleProcessingGraph, RefusesATrendPeriodOfZero) {
    const std::string period_error =
        "VorlexDataPipelineError(\"An general error was returned, Invalid period selected for a trend\")";
    ConfigInfo minutes;
    minutes.min_trend_data = trend(0);
    minutes.sec_trend_data = trend(1);
    EXPECT_EQ(assembly_error(minutes), period_error);

    ConfigInfo seconds;
    seconds.sec_trend_data = trend(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(assembly_error(seconds), period_error);
}

TEST(AssembleProcessingGraph, WithoutAnyConsumerOfSecondsFailsToStart) {
    EXPECT_EQ(assembly_error(ConfigInfo{}), "VorlexSubsystemStartError");
}

}  // namespace
