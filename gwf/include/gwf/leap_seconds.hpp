#pragma once

#include <cstdint>

namespace gwf {

// TAI - UTC in whole seconds at a GPS time (19 at the GPS epoch, 37 since
// the start of 2017): the ULeapS of a frame starting at `gps_seconds`.
// The inserted leap second itself (23:59:60 UTC) already has the new count.
std::uint16_t leap_seconds(std::uint64_t gps_seconds);

}  // namespace gwf
