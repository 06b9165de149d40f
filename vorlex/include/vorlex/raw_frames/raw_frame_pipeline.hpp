#pragma once
// The raw-frame branch of the processing graph:
// dq_raw_accum -> dq_raw_write_dispatch -> dq_raw_write0..N-1 -> dq_raw_write_final

#include <expected>
#include <memory>
#include <vector>

#include "pipeline/error.hpp"
#include "pipeline/interfaces.hpp"
#include "vorlex/core/config_info.hpp"
#include "vorlex/core/lost_frames.hpp"
#include "vorlex/input/input_loop_output.hpp"
#include "vorlex/metrics/metrics_registry.hpp"
#include "vorlex/raw_frames/raw_frame_items.hpp"
#include "vorlex/raw_frames/raw_frame_writers.hpp"

namespace vorlex {

// One writer node per index, each with its STATE_{index} cell registered.
std::expected<std::vector<pipeline::NodePtr<raw_data::SequencedBundle, raw_data::RawFrameWriteResult>>,
              VorlexError>
create_raw_writers(MetricsRegistry& registry, const IntCell& busy_writers, std::uint64_t num_writers);

// Builds the branch and returns the accumulator's connected input. Frames
// the writers cannot write are counted in `lost`.
std::expected<pipeline::InputPtr<input_loop::InputLoopOutput>, pipeline::PipelineError>
build_raw_frame_pipeline(RawFrameConfig config, MetricsRegistry& registry, std::shared_ptr<LostFrames> lost);

}  // namespace vorlex
