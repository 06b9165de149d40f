#pragma once

// The simulator's sample pattern: every sample of every channel follows from
// the channel's name, the GPS second and the sample's index in that second.
//
//   seed  = FNV-1a 64 of the name's bytes
//   base  = mix(seed XOR (gps * 0x9E3779B97F4A7C15))       (mix: splitmix64 finaliser)
//   w(i)  = base + i * 0xD1B54A32D192ED03                   (all modulo 2^64)
//
// and the sample is taken from w by its type (see sample_from_word). pattern.py
// beside this tool computes the same values.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ifo_stream/structs.hpp"

namespace fe_sim {

std::uint64_t name_seed(std::string_view name) noexcept;
std::uint64_t second_base(std::uint64_t seed, std::uint32_t gps) noexcept;

inline std::uint64_t pattern_word(std::uint64_t base, std::uint64_t index) noexcept {
    return base + index * 0xD1B54A32D192ED03ull;
}

// Writes samples first .. first + count - 1 of a channel of `type` into `out`
// (count × width bytes, the machine's byte order).
void write_samples(ifo_stream::DataType type, std::uint64_t base, std::uint64_t first, std::size_t count,
                   std::span<std::byte> out);

// The channel's samples of one second as the data store delivers them: the
// pattern for the 16 × (rate / 16) samples the cycles carry, zero after them.
ifo_stream::SampleBuffer expected_samples(const ifo_stream::IFOChannel& channel, std::uint32_t gps);

}  // namespace fe_sim
