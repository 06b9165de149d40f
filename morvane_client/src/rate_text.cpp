/*
 * Parses rate text into a 32-bit integer: exactly when the text is a whole number in range,
 * otherwise by rounding a float and clamping to the range.
 */
#include "morvane_client/rate_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace morvane_client {
namespace {

// An optional sign, then the rest must be read by `from_chars` to its end.
template <typename Number>
std::optional<Number> read_whole(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign, or a NaN with a payload, is no number.
    if (text.empty() || text.front() == '+' || text.front() == '-' || text.find('(') != std::string_view::npos) {
        return std::nullopt;
    }
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

std::optional<std::int32_t> parse_rate_text(std::string_view text) {
    // An integer in the 32-bit range is taken as is; one outside it, like "3000000000", falls
    // through to the float path and clamps to the maximum.
    if (auto whole = read_whole<std::int64_t>(text);
        whole && *whole >= std::numeric_limits<std::int32_t>::min() &&
        *whole <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(*whole);
    }
    std::optional<float> real = read_whole<float>(text);
    if (!real) return std::nullopt;
    // NaN counts as rate 0; a text like "3.6" fails the integer read and rounds to 4 here.
    if (std::isnan(*real)) return 0;
    float rounded = std::round(*real);
    // The limits are compared as 2^31, which a float holds exactly; infinities clamp here too.
    if (rounded >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (rounded <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(rounded);
}

}  // namespace morvane_client
