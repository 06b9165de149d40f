#pragma once

// The POSIX `cksum` checksum (CRC-32, polynomial 0x04C11DB7, most significant
// bit first, register starting at 0, length appended, result complemented).
// Channel files, the configuration checksum and channel-list digests all use it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ifo_stream {

// A running checksum: feed runs of bytes, then finish.
struct CksumState {
    std::uint32_t crc = 0;
    // Bytes fed so far; 64 bits so that the result equals the utility's for any length.
    std::uint64_t length = 0;
};

void cksum_update(CksumState& state, std::span<const std::byte> bytes) noexcept;
void cksum_update(CksumState& state, std::string_view bytes) noexcept;
// The checksum of everything fed; the state itself is left unchanged.
std::uint32_t cksum_finish(const CksumState& state) noexcept;

// The checksum of one byte run.
std::uint32_t cksum(std::span<const std::byte> bytes) noexcept;
std::uint32_t cksum(std::string_view bytes) noexcept;

}  // namespace ifo_stream
