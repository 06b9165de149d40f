/*
 * Parses command-line option values into an unsigned number, a port, or the index of a named
 * choice. Each error is given as a short text.
 */
#include "vorlex/startup/option_values.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace vorlex {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
    std::string_view digits = text;
    // Only digits after an optional '+' are accepted. So "-1", " 7" and "0x10" fail as invalid
    // digits, and "+" alone counts as empty.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    if (!all_digits(digits)) return std::unexpected(std::string("invalid digit found in string"));
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Since all_digits already holds, overflow is the error checked here. For example,
    // 18446744073709551616 is too large.
    if (ec == std::errc::result_out_of_range) {
        return std::unexpected(std::string("number too large to fit in target type"));
    }
    return value;
}

std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    // A '-' is accepted so that "-0" still parses to 0 and "-5" gets the range message instead of
    // an invalid-digit one.
    if (digits.starts_with('+') || digits.starts_with('-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    if (!all_digits(digits)) return std::unexpected(std::string("invalid digit found in string"));
    // Read as signed 64 bits first, so that the range message names the number.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A negative magnitude may reach one past kMax, as the signed minimum does. So
    // -9223372036854775808 passes here and then fails the port range below.
    if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0)) {
        return std::unexpected(negative ? std::string("number too small to fit in target type")
                                        : std::string("number too large to fit in target type"));
    }
    if (magnitude > 65535 || (negative && magnitude != 0)) {
        // Example: "70000" gives "70000 is not in 0..=65535" and "-5" gives "-5 is not in
        // 0..=65535".
        return std::unexpected(fmt::format("{}{} is not in 0..=65535", negative ? "-" : "", magnitude));
    }
    return static_cast<std::uint16_t>(magnitude);
}

std::expected<std::size_t, std::string> parse_choice(std::string_view text,
                                                     std::span<const std::string_view> choices) {
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // Matching is exact, and the first equal entry's index is returned, so with duplicates the
        // earlier one wins.
        if (choices[i] == text) return i;
    }
    // Example: choices a and b give "possible values: a, b". With no choices the text is just
    // "possible values:".
    std::string message = "possible values:";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        message += i == 0 ? " " : ", ";
        message += choices[i];
    }
    return std::unexpected(message);
}

}  // namespace vorlex
