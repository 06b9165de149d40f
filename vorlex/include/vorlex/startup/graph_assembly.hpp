#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "pipeline/records.hpp"
#include "vorlex/core/config_info.hpp"
#include "vorlex/core/errors.hpp"
#include "vorlex/core/lost_frames.hpp"
#include "vorlex/metrics/metrics_registry.hpp"

namespace vorlex {

// Builds the processing graph from its consumers towards its source and
// returns the wired source. The registry goes to the input stage, which
// decides how long the registration channel stays open; each frame output
// takes a tally of the frames it could not write from `losses`.
using GraphAssembler = std::function<std::expected<pipeline::ConnectedSource, VorlexError>(
    const ConfigInfo& config, std::shared_ptr<MetricsRegistry> registry, RunLosses& losses)>;

// The daemon's own assembly from the run settings.
std::expected<pipeline::ConnectedSource, VorlexError> assemble_processing_graph(
    const ConfigInfo& config, std::shared_ptr<MetricsRegistry> registry, RunLosses& losses);

// The length in seconds of a trend frame of `period_minutes` minutes. A
// period of 0, or one whose seconds do not fit a signed 32-bit frame length,
// is `VorlexInvalidPeriodSelected`.
std::expected<std::uint64_t, VorlexError> trend_frame_length(std::uint64_t period_minutes);

}  // namespace vorlex
