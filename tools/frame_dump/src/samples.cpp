/*
 * Turns the raw bytes of a decoded vector into at most limit Sample values, choosing the element
 * type from the stored type code. Integers widen to int64_t or uint64_t, float32 stays float,
 * complex types become pairs, and string vectors copy their texts; an unknown code yields an empty
 * list.
 */
#include "samples.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace frame_dump {

namespace {

// memcpy reads element i without depending on the alignment of the byte buffer.
template <typename T>
T element(const gwf::DecodedVect& decoded, std::size_t i) {
    T value;
    std::memcpy(&value, decoded.elements.data() + i * sizeof(T), sizeof(T));
    return value;
}

template <typename T, typename Wide>
void append(const gwf::DecodedVect& decoded, std::uint64_t limit, std::vector<Sample>& out) {
    // The count is the smaller of limit and the whole elements the bytes hold, so kAllSamples
    // takes them all and a trailing partial element is dropped; e.g. 10 bytes of int16 with limit
    // 3 give 3 of the 5.
    const std::size_t n = std::min<std::uint64_t>(limit, decoded.elements.size() / sizeof(T));
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.emplace_back(static_cast<Wide>(element<T>(decoded, i)));
    }
}

template <typename T>
void append_complex(const gwf::DecodedVect& decoded, std::uint64_t limit, std::vector<Sample>& out) {
    // Each complex value is a real element followed by an imaginary one, so 64 bytes of complex128
    // hold 4 values.
    const std::size_t n = std::min<std::uint64_t>(limit, decoded.elements.size() / (2 * sizeof(T)));
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.emplace_back(std::pair<T, T>(element<T>(decoded, 2 * i), element<T>(decoded, 2 * i + 1)));
    }
}

}  // namespace

std::vector<Sample> first_samples(const gwf::DecodedVect& decoded, std::uint16_t type,
                                  std::uint64_t limit) {
    std::vector<Sample> out;
    switch (type) {
    case 0: append<std::int8_t, std::int64_t>(decoded, limit, out); break;
    case 1: append<std::int16_t, std::int64_t>(decoded, limit, out); break;
    case 2: append<double, double>(decoded, limit, out); break;
    case 3: append<float, float>(decoded, limit, out); break;
    case 4: append<std::int32_t, std::int64_t>(decoded, limit, out); break;
    case 5: append<std::int64_t, std::int64_t>(decoded, limit, out); break;
    case 6: append_complex<float>(decoded, limit, out); break;
    case 7: append_complex<double>(decoded, limit, out); break;
    case 9: append<std::uint16_t, std::uint64_t>(decoded, limit, out); break;
    case 10: append<std::uint32_t, std::uint64_t>(decoded, limit, out); break;
    case 11: append<std::uint64_t, std::uint64_t>(decoded, limit, out); break;
    case 12: append<std::uint8_t, std::uint64_t>(decoded, limit, out); break;
    case gwf::kVectTypeString: {
        const std::size_t n = std::min<std::uint64_t>(limit, decoded.texts.size());
        out.assign(decoded.texts.begin(), decoded.texts.begin() + static_cast<std::ptrdiff_t>(n));
        break;
    }
    default: break;
    }
    return out;
}

std::string type_name(std::uint16_t type) {
    static constexpr const char* kNames[] = {
        "int8",   "int16",  "float64", "float32", "int32",  "int64", "complex64",
        "complex128", "string", "uint16", "uint32", "uint64", "uint8",
    };
    // The code indexes kNames directly, so its order must match the codes in first_samples; codes
    // 13 and above print as "type N".
    if (type < std::size(kNames)) {
        return kNames[type];
    }
    return fmt::format("type {}", type);
}

}  // namespace frame_dump
