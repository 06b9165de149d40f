/*
 * Computes the POSIX cksum checksum: an MSB-first CRC-32 with polynomial 0x04C11DB7 and a starting
 * value of 0, followed by the input length, then complemented. CksumState carries the running CRC
 * and byte count, so input fed in pieces gives the same result as feeding it all at once.
 */
#include "ifo_stream/cksum.hpp"

#include <array>

namespace ifo_stream {
namespace {

constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto kTable = make_table();

constexpr std::uint32_t feed(std::uint32_t crc, std::uint8_t byte) {
    return (crc << 8) ^ kTable[(crc >> 24) ^ byte];
}

}  // namespace

void cksum_update(CksumState& state, std::span<const std::byte> bytes) noexcept {
    std::uint32_t crc = state.crc;
    for (std::byte b : bytes) crc = feed(crc, static_cast<std::uint8_t>(b));
    state.crc = crc;
    state.length += bytes.size();
}

void cksum_update(CksumState& state, std::string_view bytes) noexcept {
    cksum_update(state, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

std::uint32_t cksum_finish(const CksumState& state) noexcept {
    std::uint32_t crc = state.crc;
    // The length is fed least significant byte first, only as many bytes as it needs. For example,
    // 300 (0x12C) feeds 0x2C then 0x01, and a length of 0 feeds nothing.
    for (std::uint64_t n = state.length; n != 0; n >>= 8) {
        crc = feed(crc, static_cast<std::uint8_t>(n & 0xFF));
    }
    return ~crc;
}

std::uint32_t cksum(std::span<const std::byte> bytes) noexcept {
    CksumState state;
    cksum_update(state, bytes);
    return cksum_finish(state);
}

std::uint32_t cksum(std::string_view bytes) noexcept {
    CksumState state;
    cksum_update(state, bytes);
    return cksum_finish(state);
}

}  // namespace ifo_stream
