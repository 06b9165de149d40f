#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gwf/vector_decoder.hpp"

namespace frame_dump {

// Single-precision values stay floats, so that text shows them in their own
// shortest form ("0.1", not the double "0.10000000149011612").
using Sample = std::variant<std::int64_t, std::uint64_t, float, double, std::pair<float, float>,
                            std::pair<double, double>, std::string>;

inline constexpr std::uint64_t kAllSamples = std::numeric_limits<std::uint64_t>::max();

// The first `limit` values of a decoded vector of the stored `type`.
std::vector<Sample> first_samples(const gwf::DecodedVect& decoded, std::uint16_t type,
                                  std::uint64_t limit);

// "int16", "float32", "string", ...; "type N" for a number the format lacks.
std::string type_name(std::uint16_t type);

}  // namespace frame_dump
