#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane_client {

// A channel's sample rate from the "rate" metadata text of a data stream:
// a decimal 32-bit integer ("2048", "+2048", "-3"), else a 32-bit float
// ("2048.0", "1e3", "inf", "NaN") rounded half away from zero and clamped to
// the 32-bit range, NaN giving 0. Nothing when the text is neither.
std::optional<std::int32_t> parse_rate_text(std::string_view text);

}  // namespace morvane_client
