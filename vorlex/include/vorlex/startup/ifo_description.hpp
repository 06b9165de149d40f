#pragma once

#include <expected>
#include <string>

#include "vorlex/core/config_info.hpp"

namespace vorlex {

// Reads a detector description (the TOML table `IfoDescription`: the twelve
// keys of `CustomDetectorDescription`, in any order, other keys skipped).
// Errors: "cannot read '<path>': ..." when the file cannot be read or is not
// UTF-8, "cannot parse '<path>': ..." for bad TOML, a bad or missing value.
std::expected<CustomDetectorDescription, std::string> load_ifo_description(const std::string& path);

// The sample that `--dump-ifo-description` prints.
CustomDetectorDescription sample_ifo_description();

// The file form: one "key = value" line per field, in field order; 32-bit
// values widened to 64 bits, floats as the shortest positional decimal.
std::string serialize_ifo_description(const CustomDetectorDescription& detector);

}  // namespace vorlex
