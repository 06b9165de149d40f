#pragma once

#include <expected>

#include "pipeline/error.hpp"
#include "pipeline/interfaces.hpp"
#include "vorlex/input/input_loop_output.hpp"
#include "vorlex/streaming/morvane_bundle.hpp"

namespace vorlex::pelk_loop {

// One streamed second as the per-second input every consumer reads: one
// record per channel of the run's channel list, in its order, holding the
// series' samples (missing ones as 0, their sixteenth of the second marked
// 0xBAD) with neutral calibration; run number 0. A channel that is absent,
// has another count than its rate, or a rate that is neither 1 nor a
// multiple of 16 fails the second (its lines printed).
std::expected<input_loop::InputLoopOutput, pipeline::PipelineError> morvane_to_fw_data(const MorvaneBundle& bundle);

// The Thread node morvane_to_fw.
pipeline::NodePtr<MorvaneBundle, input_loop::InputLoopOutput> make_morvane_to_fw();

}  // namespace vorlex::pelk_loop
