/*
 * Makes reproducible detector-like samples and writes them into byte buffers as a chosen element
 * type.
 */
#include "noise.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace gwf::testing {

std::vector<double> detector_noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 40.0);
    // The seed also picks the wave's frequency, 0.001 to 0.007 radians per sample; seed 0 gives a
    // period of about 6283 samples.
    const double step = 0.001 * (1 + seed % 7);
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = 800.0 * std::sin(step * static_cast<double>(i)) + gauss(rng);
    }
    return out;
}

void store_samples(VectType type, const std::vector<double>& values, std::span<std::byte> out) {
    const std::size_t width = element_size(type);
    // Stops at the last value or at the last whole sample that fits in out, whichever comes first.
    for (std::size_t i = 0; i < values.size() && (i + 1) * width <= out.size(); ++i) {
        const double v = values[i];
        std::byte* at = out.data() + i * width;
        const auto put = [&](auto x) { std::memcpy(at, &x, sizeof x); };
        switch (type) {
        case VectType::Int16: put(static_cast<std::int16_t>(std::lround(v))); break;
        case VectType::Int32: put(static_cast<std::int32_t>(std::lround(v * 64))); break;
        case VectType::Float32: put(static_cast<float>(v * 1.7e-3)); break;
        case VectType::Float64: put(v * 3.1e-9); break;
        // The remainder keeps the value within -99 to 99, inside the int8 range.
        default: put(static_cast<std::int8_t>(std::lround(v) % 100)); break;
        }
    }
}

}  // namespace gwf::testing
