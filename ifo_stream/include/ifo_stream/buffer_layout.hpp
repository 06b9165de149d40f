#pragma once

// Byte layout of the front ends' shared-memory buffer. All words are unsigned
// 32-bit in host byte order.
//
//   buffer header (16 bytes): word 0 cycle counter, word 2 block size b
//   data region: 16 cycle blocks of b bytes, cycle c at offset c * b
//   cycle block: DCU count, declared data size, 256 DCU headers, data area
//   DCU header: 10 words (id, checksum, status, -, gps, -, -, data length,
//               second-data length, test-point count), 256 test-point words

#include <cstddef>
#include <cstdint>

namespace ifo_stream::layout {

inline constexpr std::size_t kBufferHeaderBytes = 16;
inline constexpr std::size_t kCounterOffset = 0;
inline constexpr std::size_t kBlockSizeOffset = 8;

inline constexpr std::size_t kMaxDcusPerCycle = 256;
inline constexpr std::size_t kMaxTestPoints = 256;
inline constexpr std::size_t kDcuHeaderWords = 10;
inline constexpr std::size_t kDcuHeaderBytes = (kDcuHeaderWords + kMaxTestPoints) * 4;  // 1064
inline constexpr std::size_t kDcuCountOffset = 0;
inline constexpr std::size_t kDeclaredSizeOffset = 4;
inline constexpr std::size_t kDcuHeadersOffset = 8;
// Everything of a cycle block before its data area; also the smallest valid block.
inline constexpr std::size_t kCycleBlockHeaderBytes =
    kDcuHeadersOffset + kMaxDcusPerCycle * kDcuHeaderBytes;  // 272392

// Words of a DCU header.
inline constexpr std::size_t kDcuIdWord = 0;
inline constexpr std::size_t kConfigCrcWord = 1;
inline constexpr std::size_t kStatusWord = 2;
inline constexpr std::size_t kGpsWord = 4;
inline constexpr std::size_t kCopiedHeaderWords = 7;
inline constexpr std::size_t kDataLengthWord = 7;
inline constexpr std::size_t kSecondDataLengthWord = 8;
inline constexpr std::size_t kTestPointCountWord = 9;
inline constexpr std::size_t kTestPointsWord = 10;

inline constexpr std::size_t kCyclesPerSecond = 16;

// The memory-buffer device grants at most 2^31 - 1 bytes (its reply is a signed
// 32-bit length); this is the most data one cycle block of such a buffer holds.
inline constexpr std::uint64_t kMaxCycleDataBytes =
    (0x7FFFFFFFull - kBufferHeaderBytes) / kCyclesPerSecond - kCycleBlockHeaderBytes;

}  // namespace ifo_stream::layout
