#include "vorlex/graph_assembly.hpp"

#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vorlex {

namespace {

// The refusal of an output whose branch is not part of this build yet; it
// fails the assembly as a builder's error would, before anything starts.
VorlexError not_available(std::string_view output) {
    return from_pipeline_error(pipeline::PipelineError::general(
        fmt::format("{} is not available yet, could not build graph", output)));
}

// A trend period that the graph cannot use, carried out of the assembly as
// a graph error like every other builder failure.
VorlexError invalid_trend_period(const VorlexError& error) {
    return from_pipeline_error(error_to_message(error));
}

}  // namespace

std::expected<std::uint64_t, VorlexError> trend_frame_length(std::uint64_t period_minutes) {
    if (period_minutes == 0 || period_minutes > std::numeric_limits<std::uint64_t>::max() / 60) {
        return std::unexpected(VorlexError(VorlexErrorKind::VorlexInvalidPeriodSelected));
    }
    return period_minutes * 60;
}

std::expected<pipeline::ConnectedSource, VorlexError> assemble_processing_graph(
    const ConfigInfo& config, std::shared_ptr<MetricsRegistry> /*registry*/) {
    // The graph is built from the consumers towards the source; each output
    // below refuses itself until its subsystem's builder is part of the
    // build, and each such builder then takes its place here, in this order.
    if (config.nds) return std::unexpected(not_available("the NDS1 server (--nds)"));
    if (config.min_trend_raw_data) {
        return std::unexpected(not_available("the raw minute trends (--minute-raw-trends)"));
    }
    if (config.min_trend_data) {
        auto frame_length = trend_frame_length(config.min_trend_data->period_minutes);
        if (!frame_length) return std::unexpected(invalid_trend_period(frame_length.error()));
        return std::unexpected(not_available("minute-trend frames (--minute-trend-frames)"));
    }
    if (config.sec_trend_data) {
        auto frame_length = trend_frame_length(config.sec_trend_data->period_minutes);
        if (!frame_length) return std::unexpected(invalid_trend_period(frame_length.error()));
        return std::unexpected(not_available("second-trend frames (--second-trend-frames)"));
    }
    if (config.raw_data) {
        return std::unexpected(not_available("raw frames (--raw-frames)"));
    }
    // Nothing consumes one-second blocks.
    return std::unexpected(VorlexError(VorlexErrorKind::VorlexSubsystemStartError));
}

}  // namespace vorlex
