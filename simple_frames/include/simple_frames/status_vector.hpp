#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "simple_frames/error.hpp"

namespace simple_frames {

// Which channels of a raw frame get a dataValid status vector; the daemon's
// setting of the same name converts to it one to one.
enum class StatusVectorPolicy : std::uint8_t {
    FastChannelsOnly = 0,  // channels faster than 16 Hz
    AllChannels = 1,
};

// "FastChannelsOnly", "AllChannels", or "StatusVectorPolicy(<number>)".
std::string debug_form(StatusVectorPolicy policy);

// dataValid values per second for a channel rate; 0 for none.
std::expected<std::uint32_t, Error> status_vector_rate(StatusVectorPolicy policy,
                                                       std::uint32_t rate);

}  // namespace simple_frames
