#include "gwf/leap_seconds.hpp"

#include <algorithm>
#include <array>

namespace gwf {

namespace {

// GPS second of each inserted leap second (23:59:60 UTC), from which the new
// TAI - UTC count applies, in order. Dates are of the following UTC day.
constexpr std::array<std::uint64_t, 18> kLeapStarts = {
    46828800,    // 1981-07-01: 20
    78364801,    // 1982-07-01: 21
    109900802,   // 1983-07-01: 22
    173059203,   // 1985-07-01: 23
    252028804,   // 1988-01-01: 24
    315187205,   // 1990-01-01: 25
    346723206,   // 1991-01-01: 26
    393984007,   // 1992-07-01: 27
    425520008,   // 1993-07-01: 28
    457056009,   // 1994-07-01: 29
    504489610,   // 1996-01-01: 30
    551750411,   // 1997-07-01: 31
    599184012,   // 1999-01-01: 32
    820108813,   // 2006-01-01: 33
    914803214,   // 2009-01-01: 34
    1025136015,  // 2012-07-01: 35
    1119744016,  // 2015-07-01: 36
    1167264017,  // 2017-01-01: 37
};

constexpr std::uint16_t kTaiMinusUtcAtGpsEpoch = 19;

}  // namespace

std::uint16_t leap_seconds(std::uint64_t gps_seconds) {
    const auto passed = std::upper_bound(kLeapStarts.begin(), kLeapStarts.end(), gps_seconds) -
                        kLeapStarts.begin();
    return static_cast<std::uint16_t>(kTaiMinusUtcAtGpsEpoch + passed);
}

}  // namespace gwf
