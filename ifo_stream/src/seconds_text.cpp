/*
 * Formats a steady_clock duration as seconds in fixed notation. It goes through float, so long
 * durations keep fewer fractional digits.
 */
#include "seconds_text.hpp"

#include <array>
#include <charconv>

namespace ifo_stream::detail {

std::string seconds_text(std::chrono::steady_clock::duration elapsed) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    float seconds = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
    std::array<char, 64> buffer;
    auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                             std::chars_format::fixed).ptr;
    return std::string(buffer.data(), end);
}

}  // namespace ifo_stream::detail
