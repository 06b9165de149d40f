#pragma once

#include <expected>

#include "vorlex/core/config_info.hpp"
#include "vorlex/core/errors.hpp"
#include "vorlex/startup/config.hpp"

namespace vorlex {

// The X2 test stand (`--test-x2`).
CustomDetectorDescription test_stand_description();

// Validates the parsed command line into the run settings. Checks, in order:
// the detector (loading a description file when named), at least one raw
// writer, at least one output. Writes a warning line for
// `--status-all-channels` with `--post-processed`. Every failure is
// `VorlexConfigurationError`.
std::expected<ConfigInfo, VorlexError> build_config_info(const Config& config);

}  // namespace vorlex
