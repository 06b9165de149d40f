#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vorlex {

// Decimal digits with an optional leading "+", within unsigned 64 bits.
std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text);

// A decimal integer read as signed 64 bits, then required to be a TCP port.
std::expected<std::uint16_t, std::string> parse_port(std::string_view text);

// The index of `text` among `choices` (exact, case-sensitive).
std::expected<std::size_t, std::string> parse_choice(std::string_view text,
                                                     std::span<const std::string_view> choices);

}  // namespace vorlex
