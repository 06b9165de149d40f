/*
 * Names a status vector policy for debugging and picks the status vector rate for a channel under
 * that policy.
 */
#include "simple_frames/status_vector.hpp"

#include <fmt/format.h>

namespace simple_frames {

namespace {

constexpr std::uint32_t kCyclesPerSecond = 16;

}  // namespace

std::string debug_form(StatusVectorPolicy policy) {
    switch (policy) {
    case StatusVectorPolicy::FastChannelsOnly:
        return "FastChannelsOnly";
    case StatusVectorPolicy::AllChannels:
        return "AllChannels";
    }
    return fmt::format("StatusVectorPolicy({})", static_cast<unsigned>(policy));
}

std::expected<std::uint32_t, Error> status_vector_rate(StatusVectorPolicy policy,
                                                       std::uint32_t rate) {
    switch (policy) {
    case StatusVectorPolicy::FastChannelsOnly:
        // Channels of 16 Hz or less get no status vector and faster ones get one at 16 Hz, e.g.
        // 2048 Hz gives 16 and 16 Hz gives 0.
        return rate <= kCyclesPerSecond ? 0 : kCyclesPerSecond;
    case StatusVectorPolicy::AllChannels:
        if (rate % kCyclesPerSecond == 0) {
            return kCyclesPerSecond;
        }
        // Reached only when rate is not a multiple of 16, so rate is nonzero here; e.g. 4 divides
        // 16 and is kept, while 24 fails.
        if (kCyclesPerSecond % rate == 0) {
            return rate;
        }
        return std::unexpected(Error{
            ErrorKind::UnsupportedStatusRate,
            fmt::format("data rate {} is not supported with status vectors on all channels "
                        "(must be a multiple of 16 or divide 16)",
                        rate)});
    }
    return std::unexpected(
        Error{ErrorKind::UnknownStatusVectorPolicy, std::string(kUnknownStatusVectorPolicy)});
}

}  // namespace simple_frames
