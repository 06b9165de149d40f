/*
 * Builds a repeatable sample pattern for each channel and second. The channel name hashes to a
 * seed, and the seed mixed with the GPS second gives a per-second base. Each sample index turns
 * that base into a 64-bit word, which is converted to the channel's data type. The simulator
 * writes these samples cycle by cycle, and expected_samples rebuilds a whole second from the same
 * inputs so a reader's data can be compared.
 */
#include "fe_sim/pattern.hpp"

#include <complex>
#include <cstring>

namespace fe_sim {
namespace {

using ifo_stream::DataType;

std::uint64_t mix(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A 24-bit field as a float: (field - 2^23) / 256, exact in single precision.
float float_field(std::uint64_t field) noexcept {
    // The 24-bit field minus 2^23 spans -8388608 to 8388607, which a float holds exactly, and
    // dividing by 256 only moves the exponent; field 0x800100 gives 256 / 256 = 1.0.
    return static_cast<float>(static_cast<std::int32_t>(field & 0xFFFFFF) - 0x800000) / 256.0f;
}

template <typename T>
T sample_from_word(std::uint64_t w) noexcept {
    if constexpr (std::is_same_v<T, float>) {
        return float_field(w >> 40);
    } else if constexpr (std::is_same_v<T, double>) {
        // The top 53 bits minus 2^52 fit a double's mantissa exactly and are then scaled by 2^-20;
        // a shifted word of 2^52 + 2^20 gives 1.0.
        return static_cast<double>(static_cast<std::int64_t>(w >> 11) - (std::int64_t(1) << 52)) / 1048576.0;
    } else if constexpr (std::is_same_v<T, std::complex<float>>) {
        return {float_field(w >> 40), float_field(w >> 8)};
    } else {
        // Integers: the low bits, two's complement for the signed types.
        return static_cast<T>(w);
    }
}

template <typename T>
void fill(std::uint64_t base, std::uint64_t first, std::size_t count, std::byte* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        // Sample index first + i continues the second's sequence, so a cycle starting at sample 48
        // holds samples 48, 49 and on; memcpy is used because the byte buffer gives no alignment.
        T value = sample_from_word<T>(pattern_word(base, first + i));
        std::memcpy(out + i * sizeof(T), &value, sizeof(T));
    }
}

}  // namespace

// Each byte is xored in and the hash multiplied, so the same name gives the same seed in every
// process.
std::uint64_t name_seed(std::string_view name) noexcept {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (char c : name) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::uint64_t second_base(std::uint64_t seed, std::uint32_t gps) noexcept {
    return mix(seed ^ (std::uint64_t(gps) * 0x9E3779B97F4A7C15ull));
}

void write_samples(DataType type, std::uint64_t base, std::uint64_t first, std::size_t count,
                   std::span<std::byte> out) {
    std::byte* at = out.data();
    switch (type) {
        // A type value not listed in this switch writes nothing.
        case DataType::Int8: return fill<std::int8_t>(base, first, count, at);
        case DataType::Int16: return fill<std::int16_t>(base, first, count, at);
        case DataType::Int32: return fill<std::int32_t>(base, first, count, at);
        case DataType::Int64: return fill<std::int64_t>(base, first, count, at);
        case DataType::Float32: return fill<float>(base, first, count, at);
        case DataType::Float64: return fill<double>(base, first, count, at);
        case DataType::Complex32: return fill<std::complex<float>>(base, first, count, at);
        case DataType::UInt8: return fill<std::uint8_t>(base, first, count, at);
        case DataType::UInt16: return fill<std::uint16_t>(base, first, count, at);
        case DataType::UInt32: return fill<std::uint32_t>(base, first, count, at);
        case DataType::UInt64: return fill<std::uint64_t>(base, first, count, at);
    }
}

ifo_stream::SampleBuffer expected_samples(const ifo_stream::IFOChannel& channel, std::uint32_t gps) {
    const std::size_t rate = channel.data_rate > 0 ? std::size_t(channel.data_rate) : 0;
    auto samples = ifo_stream::make_zeroed_samples(channel.data_type, rate);
    // fill_cycle writes only whole shares of data_rate / 16 samples in each of 16 cycles, so a
    // 1000 Hz channel carries 16 × 62 = 992 samples; the last 8 stay as make_zeroed_samples left
    // them.
    const std::size_t carried = rate / 16 * 16;
    write_samples(channel.data_type, second_base(name_seed(channel.name), gps), 0, carried,
                  ifo_stream::sample_bytes(samples));
    return samples;
}

}  // namespace fe_sim
