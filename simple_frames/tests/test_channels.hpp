#pragma once

// Channel lists and sample patterns shared by the encoder's tests.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ifo_stream/structs.hpp"

namespace simple_frames::testing {

inline ifo_stream::IFOChannel channel(std::string name, ifo_stream::DataType type, int rate,
                                      std::uint8_t dcu = 10, std::string units = "counts") {
    ifo_stream::IFOChannel c;
    c.name = std::move(name);
    c.dcu_id = dcu;
    c.data_type = type;
    c.data_rate = rate;
    c.acquire = 1;
    c.units = std::move(units);
    return c;
}

inline ifo_stream::IFOChannel test_point(std::string name, int rate) {
    ifo_stream::IFOChannel c = channel(std::move(name), ifo_stream::DataType::Float32, rate, 5, "V");
    c.test_point_dcu = 5;
    c.acquire = 3;
    return c;
}

// Every sample byte k of channel j is (j * 37 + k * 11) mod 251: distinct
// per channel and never constant.
inline void fill_pattern(std::span<std::byte> bytes, std::size_t j) {
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        bytes[k] = static_cast<std::byte>((j * 37 + k * 11) % 251);
    }
}

}  // namespace simple_frames::testing
