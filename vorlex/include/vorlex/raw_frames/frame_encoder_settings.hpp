#pragma once
// The daemon's settings as the frame encoder takes them.

#include <expected>
#include <optional>

#include "simple_frames/detector.hpp"
#include "simple_frames/status_vector.hpp"
#include "vorlex/core/config_info.hpp"
#include "vorlex/core/errors.hpp"

namespace vorlex {

// The detector record of a run's frames; none for post-processed data.
// A custom detector the encoder cannot store is `VorlexInvalidDetector`.
std::expected<std::optional<simple_frames::DetectorInfo>, VorlexError> frame_detector(
    const DetectorDescription& description);

simple_frames::StatusVectorPolicy frame_status_policy(StatusVectorPolicy policy);

}  // namespace vorlex
