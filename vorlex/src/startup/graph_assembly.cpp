#include "vorlex/startup/graph_assembly.hpp"

#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "vorlex/input/input_stage.hpp"
#include "vorlex/metrics/metrics_status_node.hpp"
#include "vorlex/nds/shared_buffer.hpp"
#include "vorlex/raw_frames/frame_directory_check.hpp"
#include "vorlex/raw_frames/raw_frame_pipeline.hpp"
#include "vorlex/trends/trend_pipeline.hpp"

namespace vorlex {

namespace {

// The progress maximum of a trend output: its frame length in 32 bits.
std::int32_t trend_progress_maximum(std::uint64_t period_minutes) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(period_minutes) * 60u);
}

// A frame output's directory must be usable before anything is taken in;
// temporary files an abrupt end left there are listed for the operator.
std::expected<void, VorlexError> prepare_frame_directory(const FrameDirectory& frames,
                                                         std::string_view frame_type, std::string_view output) {
    if (auto ready = check_frame_directory(frames, output); !ready) return ready;
    report_unfinished_frame_files(frames, frame_type);
    return {};
}

// A trend output's frame length in seconds, 0 when the output is off. A
// trend period that the graph cannot use is carried out of the assembly as
// a graph error like every other builder failure.
std::expected<std::uint64_t, VorlexError> checked_trend_frame_length(const std::optional<TrendFrameConfig>& trend) {
    if (!trend) return 0;
    auto length = trend_frame_length(trend->period_minutes);
    if (!length) return std::unexpected(from_pipeline_error(error_to_message(length.error())));
    return *length;
}

// A trend frame output: its progress entry, its directory checked, then its
// accumulator and writer from `build`.
template <typename Build>
auto trend_frame_output(const TrendFrameConfig& trend, const char* progress_name, std::string_view output,
                        std::vector<ProgressEntry>& progress, Build build)
    -> std::expected<typename decltype(build())::value_type, VorlexError> {
    progress.push_back(ProgressEntry{progress_name, trend_progress_maximum(trend.period_minutes)});
    if (auto ready = prepare_frame_directory(trend.frame_dir, trend.frame_type, output); !ready) {
        return std::unexpected(ready.error());
    }
    auto built = build();
    if (!built) return std::unexpected(from_pipeline_error(built.error()));
    return std::move(*built);
}

// Which input feeds the second trends, from the source text.
std::expected<trends::TrendSource, VorlexError> trend_source(const std::string& source) {
    if (source.starts_with("mbuf://")) return trends::TrendSource::FrontEnd;
    if (source.starts_with("grpc://")) return trends::TrendSource::Streaming;
    return std::unexpected(VorlexError(
        VorlexErrorKind::GeneralError,
        pipeline::PipelineError::general(fmt::format("Unrecognized source scheme for trend input: {}", source))
            .display()));
}

}  // namespace

std::expected<std::uint64_t, VorlexError> trend_frame_length(std::uint64_t period_minutes) {
    // A frame's length is a signed 32-bit number of seconds in the file.
    if (period_minutes == 0 || period_minutes > std::numeric_limits<std::int32_t>::max() / 60) {
        return std::unexpected(VorlexError(VorlexErrorKind::VorlexInvalidPeriodSelected));
    }
    return period_minutes * 60;
}

std::expected<pipeline::ConnectedSource, VorlexError> assemble_processing_graph(
    const ConfigInfo& config, std::shared_ptr<MetricsRegistry> registry, RunLosses& losses) {
    // The graph is built from the consumers towards the source.
    // Refused before anything is built.
    auto minute_frame_length = checked_trend_frame_length(config.min_trend_data);
    if (!minute_frame_length) return std::unexpected(minute_frame_length.error());
    auto second_frame_length = checked_trend_frame_length(config.sec_trend_data);
    if (!second_frame_length) return std::unexpected(second_frame_length.error());

    const auto write_lock = std::make_shared<std::mutex>();
    std::vector<pipeline::InputPtr<input_loop::InputLoopOutput>> one_second;
    trends::TrendConsumers<1> second_points;
    trends::TrendConsumers<60> minute_points;
    std::vector<ProgressEntry> progress;

    if (config.nds) {
        auto nds = nds::build_nds_shared_buffer(*config.nds);
        if (!nds) return std::unexpected(from_pipeline_error(nds.error()));
        one_second.push_back(std::move(nds->raw));
        second_points.push_back(std::move(nds->second_trends));
        minute_points.push_back(std::move(nds->minute_trends));
    }
    if (config.min_trend_raw_data) minute_points.push_back(trends::build_min_raw_trend_sink());
    if (config.min_trend_data) {
        auto minutes = trend_frame_output(*config.min_trend_data, "MINUTE_ACCUM_PROGRESS", "minute-trend frame",
                                          progress, [&] {
                                              return trends::build_min_trend_pipeline(
                                                  *config.min_trend_data, *minute_frame_length, *registry, write_lock,
                                                  losses.output("minute-trend frames"));
                                          });
        if (!minutes) return std::unexpected(minutes.error());
        minute_points.push_back(std::move(*minutes));
    }
    if (!minute_points.empty()) {
        auto chain = trends::build_minute_chain(std::move(minute_points));
        if (!chain) return std::unexpected(from_pipeline_error(chain.error()));
        second_points.push_back(std::move(*chain));
    }
    if (config.sec_trend_data) {
        auto seconds = trend_frame_output(*config.sec_trend_data, "SECOND_ACCUM_PROGRESS", "second-trend frame",
                                          progress, [&] {
                                              return trends::build_sec_trend_pipeline(
                                                  *config.sec_trend_data, *second_frame_length, *registry, write_lock,
                                                  losses.output("second-trend frames"));
                                          });
        if (!seconds) return std::unexpected(seconds.error());
        second_points.push_back(std::move(*seconds));
    }
    if (!second_points.empty()) {
        auto source = trend_source(config.source);
        if (!source) return std::unexpected(source.error());
        auto trender = trends::build_sec_trend_node(*source, std::move(second_points));
        if (!trender) return std::unexpected(from_pipeline_error(trender.error()));
        one_second.push_back(std::move(*trender));
    }
    if (config.raw_data) {
        progress.push_back(ProgressEntry{
            "RAW_ACCUM_PROGRESS",
            static_cast<std::int32_t>(static_cast<std::uint32_t>(config.raw_data->period_seconds))});
        if (auto ready = prepare_frame_directory(config.raw_data->frame_dir, config.raw_data->frame_type, "raw frame");
            !ready) {
            return std::unexpected(ready.error());
        }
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
