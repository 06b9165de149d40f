#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "pipeline/error.hpp"
#include "pipeline/interfaces.hpp"
#include "pipeline/records.hpp"
#include "vorlex/core/config_info.hpp"
#include "vorlex/input/input_loop_output.hpp"
#include "vorlex/metrics/metrics_registry.hpp"

namespace vorlex {

// Builds the head of the graph for the configured source, feeding every
// consumer in order, and returns the connected source. For "mbuf://":
// dq_input -> raw_data_block_filter -> consumers, and
// dq_input -> run_number_filter -> run_number_req (or run_number_sink
// without a run-number server). Nothing is started or opened here.
std::expected<pipeline::ConnectedSource, pipeline::PipelineError> build_input_stage(
    const ConfigInfo& config, std::vector<pipeline::InputPtr<input_loop::InputLoopOutput>> consumers,
    std::shared_ptr<MetricsRegistry> registry);

}  // namespace vorlex
