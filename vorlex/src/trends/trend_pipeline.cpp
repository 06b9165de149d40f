/*
 * Wires the trend stages into threaded pipeline nodes. The second-trend node reduces each input
 * second to a TrendOutput<1> for the consumers it is given. Accumulator nodes gather points into
 * frames and pass them to a frame-writer sink. The minute chain accumulates 60 seconds, converts
 * that frame with to_mtrend and feeds the minute consumers. A failing accumulator or conversion is
 * reported under its node's name and returned as a pipeline error. Each builder connects
 * downstream stages first and returns the input end of the chain.
 */
#include "vorlex/trends/trend_pipeline.hpp"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "pipeline/thread_nodes.hpp"
#include "pipeline/wiring.hpp"
#include "vorlex/core/node_failures.hpp"
#include "vorlex/metrics/metrics_writer_status.hpp"
#include "vorlex/trends/minute_trend.hpp"
#include "vorlex/trends/second_trend_node.hpp"
#include "vorlex/trends/trend_accumulator.hpp"

namespace vorlex::trends {

namespace {

using input_loop::InputLoopOutput;
using trend_common::TrendFrameInfo;
using trend_common::TrendOutput;

// Helpers of dq_sec_trend besides its own thread: a share of the machine,
// leaving the rest to the input, the writers and everything else.
std::size_t sec_trend_helpers() {
    // hardware_concurrency may report 0, hence the floor of 1. Examples: 8 cores give 2 helpers,
    // 32 give 3, and fewer than 4 give none, in which case every second is reduced on the node's
    // own thread.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min<std::size_t>(3, cores / 4);
}

// An accumulator node; a point that does not fit ends the node and the run.
template <std::uint64_t N>
pipeline::NodePtr<TrendOutput<N>, TrendFrameInfo<N>> accumulator_node(std::string name,
                                                                        TrendAccumulator<N> accumulator) {
    // The accumulator is moved into a mutable lambda, so its slots and channels persist across
    // items on the node's thread. An empty optional emits nothing for that item.
    return pipeline::ThreadAccumulator<TrendOutput<N>, TrendFrameInfo<N>>::create(
        name, [name, accumulator = std::move(accumulator)](pipeline::Item<TrendOutput<N>> point) mutable
        -> std::expected<std::optional<pipeline::Item<TrendFrameInfo<N>>>, pipeline::PipelineError> {
            auto frame = accumulator.call(*point);
            if (!frame) {
                report_node_failure(name, frame.error());
                return std::unexpected(pipeline::PipelineError::general(std::move(frame.error())));
            }
            return std::move(*frame);
        });
}

template <std::uint64_t N>
std::expected<pipeline::InputPtr<TrendOutput<N>>, pipeline::PipelineError> build_frame_output(
    TrendFrameConfig config, std::uint64_t frame_len_sec, MetricsRegistry& registry, TrendWriteLock lock,
    std::shared_ptr<LostFrames> lost, const char* metrics_prefix, std::string accumulator_name,
    std::string writer_name, bool debug) {
    TrendAccumulator<N> accumulator(frame_len_sec, debug);
    auto metrics = writer_status_metrics(registry, metrics_prefix);
    // A failure to register writer metrics stops the build and carries the metrics error's display
    // text.
    if (!metrics) return std::unexpected(pipeline::PipelineError::general(metrics.error().display()));
    // The sink owns a TrendWriterState made from the writer name, config, metrics, write lock and
    // lost-frame record, and it has an unbounded queue.
    auto writer = pipeline::ThreadSink<TrendFrameInfo<N>>::create(
        writer_name,
        [state = TrendWriterState{writer_name, std::move(config), std::move(*metrics), std::move(lock),
                                  std::move(lost)}](
            pipeline::Item<TrendFrameInfo<N>> frame) mutable { return trend_writer_sink<N>(state, *frame); },
        pipeline::QueueSpec::unbounded());
    std::vector<pipeline::InputPtr<TrendFrameInfo<N>>> writers;
    writers.push_back(std::move(writer));
    return pipeline::connect_node(accumulator_node<N>(std::move(accumulator_name), std::move(accumulator)),
                                  std::move(writers));
}

}  // namespace

std::expected<pipeline::InputPtr<TrendOutput<1>>, pipeline::PipelineError> build_sec_trend_pipeline(
    TrendFrameConfig config, std::uint64_t frame_len_sec, MetricsRegistry& registry, TrendWriteLock lock,
    std::shared_ptr<LostFrames> lost) {
    // Second frames use the "SECOND" metrics prefix with debug logging off.
    return build_frame_output<1>(std::move(config), frame_len_sec, registry, std::move(lock), std::move(lost), "SECOND",
                                 "dq_sec_trend_acc", "dq_sec_trend_writer", false);
}

std::expected<pipeline::InputPtr<TrendOutput<60>>, pipeline::PipelineError> build_min_trend_pipeline(
    TrendFrameConfig config, std::uint64_t frame_len_sec, MetricsRegistry& registry, TrendWriteLock lock,
    std::shared_ptr<LostFrames> lost) {
    // Minute frames use the "MINUTE" prefix with the accumulator's debug logging on.
    return build_frame_output<60>(std::move(config), frame_len_sec, registry, std::move(lock), std::move(lost), "MINUTE",
                                  "daq_min_trend_m_accum", "vorlex_min_trend_frame_writer", true);
}

pipeline::InputPtr<TrendOutput<60>> build_min_raw_trend_sink() {
    // Accepts and discards every raw minute point without error.
    return pipeline::ThreadSink<TrendOutput<60>>::create(
        "dq_min_raw_trend_writer",
        [](pipeline::Item<TrendOutput<60>>) -> std::expected<void, pipeline::PipelineError> { return {}; },
        pipeline::QueueSpec::unbounded());
}

std::expected<pipeline::InputPtr<TrendOutput<1>>, pipeline::PipelineError> build_minute_chain(
    TrendConsumers<60> consumers) {
    // A one-second accumulator with a 60-second frame emits one frame per minute, filling slots 0
    // to 59, which the trender turns into a single minute output.
    TrendAccumulator<1> seconds(60, false);
    auto accumulator = accumulator_node<1>("dq_min_trend_s_accum", std::move(seconds));
    auto trender = pipeline::ThreadNode<TrendFrameInfo<1>, TrendOutput<60>>::create(
        "dq_min_trender",
        [](pipeline::Item<TrendFrameInfo<1>> frame)
            -> std::expected<pipeline::Item<TrendOutput<60>>, pipeline::PipelineError> {
            auto minute = to_mtrend(*frame);
            if (!minute) {
                report_node_failure("dq_min_trender", minute.error());
                return std::unexpected(pipeline::PipelineError::general(std::move(minute.error())));
            }
            return std::move(*minute);
        });
    auto trender_input = pipeline::connect_node(std::move(trender), std::move(consumers));
    // The trender must be connected to its consumers first, because the accumulator is connected
    // to the trender's resulting input.
    if (!trender_input) return std::unexpected(std::move(trender_input.error()));
    std::vector<pipeline::InputPtr<TrendFrameInfo<1>>> trenders;
    trenders.push_back(std::move(*trender_input));
    return pipeline::connect_node(std::move(accumulator), std::move(trenders));
}

std::expected<pipeline::InputPtr<InputLoopOutput>, pipeline::PipelineError> build_sec_trend_node(
    TrendSource source, TrendConsumers<1> consumers) {
    auto node = pipeline::ThreadNode<InputLoopOutput, TrendOutput<1>>::create(
        "dq_sec_trend", [trender = std::make_shared<SecondTrender>(source, sec_trend_helpers())](
                            pipeline::Item<InputLoopOutput> second) { return sec_trend_step(*trender, *second); });
    return pipeline::connect_node(std::move(node), std::move(consumers));
}

}  // namespace vorlex::trends
