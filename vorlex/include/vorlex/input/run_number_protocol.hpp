#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The wire format spoken with the run-number server; all integers little-endian.
namespace vorlex::run_number_protocol {

inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kDigestFieldSize = 64;
inline constexpr std::size_t kRequestSize = 4 + kDigestFieldSize;

using Request = std::array<std::uint8_t, kRequestSize>;

// Lower-case hexadecimal, high nibble first.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Version word 1, the text's length, the text zero-padded to 64 bytes;
// nothing when the text does not fit the field.
std::optional<Request> encode_request(std::string_view digest_hex);

std::uint16_t decode_u16(std::span<const std::uint8_t, 2> bytes);
std::int32_t decode_i32(std::span<const std::uint8_t, 4> bytes);

}  // namespace vorlex::run_number_protocol
