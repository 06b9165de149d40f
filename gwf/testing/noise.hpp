#pragma once

// Test and benchmark support: detector-like sample data.

#include <cstddef>
#include <span>
#include <vector>

#include "gwf/structures.hpp"

namespace gwf::testing {

// ADC-like noise in counts: a slow wave of amplitude 800 plus Gaussian noise
// of width 40, reproducible from the seed.
std::vector<double> detector_noise(std::size_t n, unsigned seed);

// Stores noise as samples of an integer or floating-point type, the way such
// channels look: counts for 16-bit, finer counts for 32-bit integers,
// calibrated values for floating point. `out` holds values.size() samples.
void store_samples(VectType type, const std::vector<double>& values, std::span<std::byte> out);

}  // namespace gwf::testing
