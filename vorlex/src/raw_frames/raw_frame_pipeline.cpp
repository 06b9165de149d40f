/*
 * Wires the raw-frame branch of the pipeline and returns its entry point, which takes one-second
 * inputs. Data flows from a dq_raw_accum thread running raw_frame_accumulate, through a
 * round-robin dispatch node, to num_writers writer threads running raw_frame_write, and into a
 * dq_raw_write_final sink running raw_frame_write_final. The nodes are built from the sink
 * backwards, and each connect call returns the input of what it joined. A shared
 * FrameBranchProgress receives the newest gps and the frames handed on from the accumulator, and
 * the sink's WriterLagWatch reads both.
 */
#include "vorlex/raw_frames/raw_frame_pipeline.hpp"

#include <limits>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "pipeline/thread_nodes.hpp"
#include "pipeline/wiring.hpp"
#include "vorlex/core/errors.hpp"
#include "vorlex/raw_frames/frame_encoder_settings.hpp"
#include "vorlex/metrics/metrics_writer_status.hpp"
#include "vorlex/core/output.hpp"
#include "vorlex/raw_frames/raw_frame_accumulator.hpp"

namespace vorlex {

namespace {

using input_loop::InputLoopOutput;
using raw_data::RawFrameWriteResult;
using raw_data::SequencedBundle;
using raw_data::SharedRawFrameBundle;

// Metric setup failures become general pipeline errors carrying the error's display text.
pipeline::PipelineError metric_failure(const VorlexError& error) {
    return pipeline::PipelineError::general(error.display());
}

}  // namespace

std::expected<std::vector<pipeline::NodePtr<SequencedBundle, RawFrameWriteResult>>, VorlexError>
create_raw_writers(MetricsRegistry& registry, const IntCell& busy_writers, std::uint64_t num_writers) {
    std::vector<pipeline::NodePtr<SequencedBundle, RawFrameWriteResult>> writers;
    for (std::uint64_t index = 0; index < num_writers; ++index) {
        // Besides the busy count that all writers share, each writer gets its own STATE_<index>
        // metric, limited to 0 or 1.
        auto own_state = int_metric(registry, fmt::format("STATE_{}", index), 0, 1);
        if (!own_state) return std::unexpected(std::move(own_state.error()));
        RawWriterState state{busy_writers, std::move(*own_state), static_cast<std::size_t>(index)};
        writers.push_back(pipeline::ThreadNode<SequencedBundle, RawFrameWriteResult>::create(
            fmt::format("dq_raw_write{}", index),
            [state = std::move(state)](pipeline::Item<SequencedBundle> frame) mutable {
                // The state is moved into the lambda, so each thread node owns its own writer's
                // metrics.
                return raw_frame_write(state, *frame);
            }));
    }
    // With num_writers 0, the vector is empty.
    return writers;
}

std::expected<pipeline::InputPtr<InputLoopOutput>, pipeline::PipelineError> build_raw_frame_pipeline(
    RawFrameConfig config, MetricsRegistry& registry, std::shared_ptr<LostFrames> lost) {
    auto metrics = writer_status_metrics(registry, "");
    if (!metrics) return std::unexpected(metric_failure(metrics.error()));
    // The configured count is published as a metric whose range starts at 1.
    auto num_writers = int_metric(registry, "NUM_WRITERS", 1, std::numeric_limits<std::int32_t>::max());
    if (!num_writers) return std::unexpected(metric_failure(num_writers.error()));
    (*num_writers)->store(static_cast<std::int32_t>(config.num_writers));

    // The shared busy cell is copied out before metrics is moved into the completion below, so
    // this line must stay ahead of that move.
    IntCell busy_writers = metrics->state;
    auto progress = std::make_shared<FrameBranchProgress>();
    auto final_sink = pipeline::ThreadSink<RawFrameWriteResult>::create(
        "dq_raw_write_final",
        [completion =
             RawWriteCompletion(std::move(*metrics), std::move(lost),
                                WriterLagWatch("dq_raw_write_final", "raw frame writers", progress))](
            pipeline::Item<RawFrameWriteResult> written) mutable {
            return raw_frame_write_final(completion, *written);
        },
        pipeline::QueueSpec::unbounded());

    auto writers = create_raw_writers(registry, busy_writers, config.num_writers);
    if (!writers) return std::unexpected(metric_failure(writers.error()));
    // Every writer is joined to the one sink, and the writers' inputs are returned for the
    // dispatch node.
    auto writer_inputs = pipeline::connect_node_list(std::move(*writers), std::move(final_sink));
    if (!writer_inputs) return std::unexpected(std::move(writer_inputs.error()));

    auto dispatch = pipeline::RoundRobin<SharedRawFrameBundle, SequencedBundle>::create(
        "dq_raw_write_dispatch", 0, pipeline::QueueSpec::unbounded());
    auto dispatch_input = pipeline::connect_node(std::move(dispatch), std::move(*writer_inputs));
    if (!dispatch_input) return std::unexpected(std::move(dispatch_input.error()));

    // A period of 0 is refused before the accumulator is built, because raw_frame_accumulate takes
    // gps modulo the period.
    if (config.period_seconds == 0) {
        write_line("Error, frame period cannot be 0s");
        return std::unexpected(error_to_message(VorlexError(VorlexErrorKind::VorlexSubsystemStartError)));
    }
    auto detector = frame_detector(config.detector);
    if (!detector) {
        return std::unexpected(error_to_message(detector.error()));
    }

    RawFrameAccumulator state;
    state.frame_prefix = config.frame_type;
    state.frame_dir = std::move(config.frame_dir);
    state.status_vectors = frame_status_policy(config.status_vectors);
    state.detector = std::move(*detector);
    state.period = config.period_seconds;
    auto accumulator = pipeline::ThreadAccumulator<InputLoopOutput, SharedRawFrameBundle>::create(
        "dq_raw_accum", [state = std::move(state), progress](pipeline::Item<InputLoopOutput> second) mutable {
            progress->newest_gps.store(second->gps);
            auto frame = raw_frame_accumulate(state, *second);
            // The result is an expected holding an optional frame, and only a real frame counts
            // toward frames_handed_on, which the lag watch compares with completed frames.
            if (frame && *frame) progress->frames_handed_on.fetch_add(1);
            return frame;
        });
    std::vector<pipeline::InputPtr<SharedRawFrameBundle>> accumulator_outputs;
    accumulator_outputs.push_back(std::move(*dispatch_input));
    // The returned input is the accumulator's, so callers feed the branch one second at a time.
    return pipeline::connect_node(std::move(accumulator), std::move(accumulator_outputs));
}

}  // namespace vorlex
