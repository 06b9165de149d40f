#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gwf/error.hpp"
#include "gwf/frame_reader.hpp"

namespace gwf {

// The FrVect type number of a vector of STRINGs.
inline constexpr std::uint16_t kVectTypeString = 8;

// Bytes of one element of a stored vector type (a complex value is one
// element); 0 for STRING vectors, nothing for a number the format does not
// define.
std::optional<std::size_t> stored_element_size(std::uint16_t type);

struct DecodedVect {
    std::vector<std::byte> elements;  // numbers in the host's byte order
    std::vector<std::string> texts;   // the elements of a STRING vector
};

// Decoding stops at this many decoded bytes unless the caller sets another
// limit: the decoded size is bounded by the stored size in any case, but a
// few kilobytes of zero-suppressed zeros may stand for gigabytes. The largest
// vector of a raw frame (64 kHz of 8-byte samples for 64 s) is 32 MiB.
inline constexpr std::uint64_t kDefaultDecodeLimit = std::uint64_t{1} << 30;

// Undoes a vector's compression, every code the format defines, either
// byte order. Errors name the vector and its offset.
std::expected<DecodedVect, Error> decode_vector(const FrameFile& file, const StoredVect& vect,
                                                std::uint64_t max_bytes = kDefaultDecodeLimit);
std::expected<DecodedVect, Error> decode_vector(std::span<const std::byte> stored,
                                                const StoredVect& vect, ByteOrder file_order,
                                                std::uint64_t max_bytes = kDefaultDecodeLimit);

}  // namespace gwf
