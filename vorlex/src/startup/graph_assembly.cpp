#include "vorlex/startup/graph_assembly.hpp"

#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "vorlex/input/input_stage.hpp"
#include "vorlex/metrics/metrics_status_node.hpp"
#include "vorlex/raw_frames/frame_directory_check.hpp"
#include "vorlex/raw_frames/raw_frame_pipeline.hpp"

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
    const ConfigInfo& config, std::shared_ptr<MetricsRegistry> registry, RunLosses& losses) {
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
    std::vector<pipeline::InputPtr<input_loop::InputLoopOutput>> one_second;
    std::vector<ProgressEntry> progress;
    if (config.raw_data) {
        progress.push_back(ProgressEntry{
            "RAW_ACCUM_PROGRESS",
            static_cast<std::int32_t>(static_cast<std::uint32_t>(config.raw_data->period_seconds))});
        if (auto ready = check_frame_directory(config.raw_data->frame_dir, "raw frame"); !ready) {
            return std::unexpected(ready.error());
        }
        report_unfinished_frame_files(config.raw_data->frame_dir, config.raw_data->frame_type);
        auto raw = build_raw_frame_pipeline(*config.raw_data, *registry, losses.output("raw frames"));
        if (!raw) return std::unexpected(from_pipeline_error(raw.error()));
        one_second.push_back(std::move(*raw));
    }
    // Nothing consumes one-second blocks.
    if (one_second.empty()) return std::unexpected(VorlexError(VorlexErrorKind::VorlexSubsystemStartError));

    // Every second passes the status node on its way to the consumers.
    auto status = build_status_metrics_node(std::move(one_second), progress, *registry);
    if (!status) return std::unexpected(from_pipeline_error(status.error()));
    std::vector<pipeline::InputPtr<input_loop::InputLoopOutput>> input_consumers;
    input_consumers.push_back(std::move(*status));

    auto source = build_input_stage(config, std::move(input_consumers), std::move(registry));
    if (!source) return std::unexpected(from_pipeline_error(source.error()));
    return std::move(*source);
}

}  // namespace vorlex
