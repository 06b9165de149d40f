#pragma once

#include <string>

#include "vorlex/core/config_info.hpp"

namespace vorlex {

// One-line debug forms: records as `Name { field: value, ... }`, variants as
// their name with their data in parentheses, optionals as None or Some(...),
// texts quoted and escaped. The settings line and the "Error: " line use them.

// The shortest decimal that reads back as the same value at the value's
// width, with ".0" for whole numbers; exponent form ("1.25e-5", "1e16") when
// the magnitude is at least 1e16 or, other than zero, below 1e-4.
std::string debug_float(double value);
std::string debug_float(float value);

std::string debug_form(const CustomDetectorDescription& detector);
std::string debug_form(const DetectorDescription& detector);
std::string debug_form(const FrameDirectory& directory);
std::string debug_form(StatusVectorPolicy policy);
std::string debug_form(RunNumberHashVersion version);
std::string debug_form(const RawFrameConfig& config);
std::string debug_form(const TrendFrameConfig& config);
std::string debug_form(const MTrendRawConfig& config);
std::string debug_form(const NDSConfig& config);
std::string debug_form(const ConfigInfo& config);

}  // namespace vorlex
