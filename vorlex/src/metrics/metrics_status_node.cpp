/*
 * Builds the pipeline node that records status metrics for each input block and passes the block
 * on unchanged to its consumers. Metrics are registered once, when the node is built. A
 * registration failure becomes a pipeline error, and no node is made.
 */
#include "vorlex/metrics/metrics_status_node.hpp"

#include "pipeline/thread_nodes.hpp"
#include "pipeline/wiring.hpp"
#include "vorlex/core/errors.hpp"
#include "vorlex/metrics/metrics_status.hpp"

namespace vorlex {

using input_loop::InputLoopOutput;

std::expected<pipeline::InputPtr<InputLoopOutput>, pipeline::PipelineError> build_status_metrics_node(
    std::vector<pipeline::InputPtr<InputLoopOutput>> consumers, const std::vector<ProgressEntry>& progress,
    MetricsRegistry& registry) {
    auto metrics = register_status_metrics(registry, progress);
    if (!metrics) return std::unexpected(error_to_message(metrics.error()));
    auto node = pipeline::ThreadNode<InputLoopOutput, InputLoopOutput>::create(
        "dq_raw",
        [metrics = std::move(*metrics)](pipeline::Item<InputLoopOutput> block)
            -> std::expected<pipeline::Item<InputLoopOutput>, pipeline::PipelineError> {
            if (const auto& summary = block->channel_list) {
                metrics.record(block->gps, summary->channel_list_crc, summary->md5);
            } else {
                // Without a channel list, the CRC is recorded as 0 and the checksum comes from an
                // empty digest.
                metrics.record(block->gps, 0, {});
            }
            return block;  // the very same block goes to every consumer
        });
    return pipeline::connect_node(std::move(node), std::move(consumers));
}

}  // namespace vorlex
