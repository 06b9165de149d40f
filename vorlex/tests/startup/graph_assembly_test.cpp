#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pipeline/runtime.hpp"
#include "vorlex/startup/graph_assembly.hpp"

namespace {

using vorlex::ConfigInfo;
using vorlex::VorlexError;
using vorlex::VorlexErrorKind;

// A frame's length is a signed 32-bit number of seconds in the file.
TEST(TrendFrameLength, RefusesZeroAndPeriodsWhoseSecondsDoNotFitAFrame) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t kLongest = std::numeric_limits<std::int32_t>::max() / 60;
    struct Case {
        std::uint64_t minutes;
        bool valid;
    };
    for (auto [minutes, valid] : {Case{0, false}, Case{1, true}, Case{60, true}, Case{kLongest, true},
                                  Case{kLongest + 1, false}, Case{kMax / 60, false}, Case{kMax, false},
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
    config.frame_dir.directory = testing::TempDir();
    return config;
}

std::string assembly_error(const ConfigInfo& config) {
    vorlex::RunLosses losses;
    auto graph = vorlex::assemble_processing_graph(config, nullptr, losses);
    EXPECT_FALSE(graph.has_value());
    return graph ? std::string() : graph.error().debug();
}

std::shared_ptr<vorlex::MetricsRegistry> quiet_registry() {
    return std::make_shared<vorlex::MetricsRegistry>(std::vector<vorlex::RegistrationSender>{});
}

std::expected<pipeline::ConnectedSource, VorlexError> assemble(const ConfigInfo& config) {
    vorlex::RunLosses losses;
    return vorlex::assemble_processing_graph(config, quiet_registry(), losses);
}

// Every trend output needs second-trend points, which only the two known
// input kinds can feed.
TEST(AssembleProcessingGraph, TrendOutputsRefuseAnUnknownSourceScheme) {
    const std::string scheme_error =
        "GeneralError(\"General error Unrecognized source scheme for trend input: mbufx://local\")";
    ConfigInfo seconds;
    seconds.source = "mbufx://local";
    seconds.sec_trend_data = trend(10);
    auto graph = assemble(seconds);
    ASSERT_FALSE(graph.has_value());
    EXPECT_EQ(graph.error().debug(), scheme_error);

    for (auto configure : {+[](ConfigInfo& c) { c.min_trend_data = trend(60); },
                           +[](ConfigInfo& c) { c.min_trend_raw_data = vorlex::MTrendRawConfig{}; }}) {
        ConfigInfo minutes;
        minutes.source = "mbufx://local";
        configure(minutes);
        auto refused = assemble(minutes);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().debug(), scheme_error);
    }

    ConfigInfo short_source;
    short_source.source = "mbuf:/";
    short_source.sec_trend_data = trend(1);
    auto short_refused = assemble(short_source);
    ASSERT_FALSE(short_refused.has_value());
    EXPECT_EQ(short_refused.error().kind(), VorlexErrorKind::GeneralError);
}

// With a known scheme the trend branches are built and reach the input stage.
TEST(AssembleProcessingGraph, TrendBranchesFeedTheInputStage) {
    ConfigInfo all;
    all.source = "grpc://nowhere";
    all.sec_trend_data = trend(10);
    all.min_trend_data = trend(60);
    all.min_trend_raw_data = vorlex::MTrendRawConfig{};
    auto graph = assemble(all);
    ASSERT_FALSE(graph.has_value());
    // The streaming input stage then refuses a source without a channel list.
    EXPECT_EQ(graph.error().debug(),
              "VorlexDataPipelineError(\"An general error was returned, malformed connection string\")");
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

// The NDS1 branch is built in front of the input stage, its listening
// socket bound on the way: a port in use fails the assembly.
TEST(AssembleProcessingGraph, NdsBindsItsPortWhileTheGraphIsAssembled) {
    pipeline::Runtime runtime(2);
    auto registry = std::make_shared<vorlex::MetricsRegistry>(std::vector<vorlex::RegistrationSender>{});
    ConfigInfo nds;
    nds.source = "foo";
    nds.nds = vorlex::NDSConfig{0};
    vorlex::RunLosses losses;
    auto graph = vorlex::assemble_processing_graph(nds, registry, losses);
    // The NDS1 server takes trend points too, so it needs the second trends
    // and with them a source they know.
    ASSERT_FALSE(graph.has_value());
    EXPECT_EQ(graph.error().debug(),
              "GeneralError(\"General error Unrecognized source scheme for trend input: foo\")");

    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor taken(context, {boost::asio::ip::address_v4::any(), 0});
    nds.nds = vorlex::NDSConfig{taken.local_endpoint().port()};
    graph = vorlex::assemble_processing_graph(nds, registry, losses);
    ASSERT_FALSE(graph.has_value());
    EXPECT_EQ(graph.error().debug(),
              fmt::format("VorlexDataPipelineError(\"An general error was returned, NDS1 server cannot listen on "
                          "0.0.0.0:{}: Address already in use\")",
                          nds.nds->port));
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
