#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace gwf::reader {

// Expands differentiated, zero-suppressed words. `stream` holds the encoded
// words as a little-endian bit stream; `out` receives out.size() / word_size
// words (2, 4 or 8 bytes) in the host's byte order, the running sum of the
// decoded differences.
std::expected<void, std::string> zero_expand(std::span<const std::byte> stream,
                                             std::size_t word_size, std::span<std::byte> out);

// The most words a stream of `stream_bytes` can expand to, from its block
// size (its first 16 bits).
std::uint64_t zero_expand_capacity(std::span<const std::byte> stream, std::size_t word_size);

}  // namespace gwf::reader
