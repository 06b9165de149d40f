/*
 * Encodes run-number requests and decodes reply fields, with every multi-byte number
 * little-endian. A request is the version and the digest length as 16-bit words, followed by the
 * digest as lowercase hex text.
 */
#include "vorlex/input/run_number_protocol.hpp"

#include <algorithm>

namespace vorlex::run_number_protocol {

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // High nibble first, lowercase: byte 0x3f becomes "3f".
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

std::optional<Request> encode_request(std::string_view digest_hex) {
    // Too long a digest yields no request rather than a truncated one.
    if (digest_hex.size() > kDigestFieldSize) {
        return std::nullopt;
    }
    // Value-initialised, so bytes past the digest text stay zero.
    Request request{};
    auto length = static_cast<std::uint16_t>(digest_hex.size());
    request[0] = kVersion & 0xff;
    request[1] = kVersion >> 8;
    request[2] = length & 0xff;
    request[3] = length >> 8;
    std::copy(digest_hex.begin(), digest_hex.end(), request.begin() + 4);
    return request;
}

std::uint16_t decode_u16(std::span<const std::uint8_t, 2> bytes) {
    // E.g. {0x01, 0x02} decodes to 0x0201.
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::int32_t decode_i32(std::span<const std::uint8_t, 4> bytes) {
    std::uint32_t value = std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
                          (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
    // Reinterprets the bits as two's complement, so {0xff, 0xff, 0xff, 0xff} decodes to -1.
    return static_cast<std::int32_t>(value);
}

}  // namespace vorlex::run_number_protocol
