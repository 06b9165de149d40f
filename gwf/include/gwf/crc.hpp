#pragma once

// The POSIX cksum CRC-32 (polynomial 0x04C11DB7, most significant bit
// first, register starting at 0) that frame files use for every checksum.

#include <cstddef>
#include <cstdint>
#include <span>

namespace gwf::crc {

// The register after feeding `bytes`.
std::uint32_t update(std::uint32_t reg, std::span<const std::byte> bytes);

// The register after feeding `count` zero bytes, in O(log count) steps.
// Lets a running register absorb a block whose own register is known:
// update(r, block) == shift(r, block.size()) ^ update(0, block).
std::uint32_t shift(std::uint32_t reg, std::uint64_t count);

// The cksum value: the byte count fed least significant byte first, one byte
// at a time while the remaining count is not 0, then the register inverted.
std::uint32_t finish(std::uint32_t reg, std::uint64_t count);

// cksum of one byte run.
std::uint32_t cksum(std::span<const std::byte> bytes);

}  // namespace gwf::crc
