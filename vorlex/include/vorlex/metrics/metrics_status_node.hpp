#pragma once
// The status node `dq_raw`: every second of input passes through it on its
// way to the consumers of one-second blocks, and it publishes the daemon's
// status on the way.

#include <expected>
#include <vector>

#include "pipeline/error.hpp"
#include "pipeline/interfaces.hpp"
#include "vorlex/input/input_loop_output.hpp"
#include "vorlex/metrics/metrics_registry.hpp"

namespace vorlex {

// Registers the status metrics (the progress entries first), makes the
// Thread node "dq_raw" and connects it to every consumer, in order. A
// registration failure is a `GeneralError` carrying the metric error's text.
std::expected<pipeline::InputPtr<input_loop::InputLoopOutput>, pipeline::PipelineError>
build_status_metrics_node(std::vector<pipeline::InputPtr<input_loop::InputLoopOutput>> consumers,
                          const std::vector<ProgressEntry>& progress, MetricsRegistry& registry);

}  // namespace vorlex
