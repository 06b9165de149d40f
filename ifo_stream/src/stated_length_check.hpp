#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ifo_stream/cycle_block.hpp"
#include "ifo_stream/structs.hpp"
#include "rate_limited_report.hpp"

namespace ifo_stream::detail {

// Compares the data length each DCU's header states with what its channels
// take. The stated lengths are the authority on where every DCU's data lies,
// so a difference is said, never refused: extra bytes are padding and stay
// unread; a DCU cut short loses only the channels past the cut, which the data
// store reads as missing. A DCU under a configuration not loaded yet may send
// another length and is not judged.
class StatedLengthCheck {
public:
    StatedLengthCheck();

    void look_at(const CycleBlock& cycle, const ChannelList& channel_list);

private:
    struct Lengths {
        std::uint64_t stated;
        std::uint64_t needed;
        bool operator==(const Lengths&) const = default;
    };

    std::vector<RateLimitedReport> cut_short_;                      // by DCU id
    std::array<std::optional<Lengths>, kDcuCount> padding_said_{};  // the padding last said, by DCU id
};

}  // namespace ifo_stream::detail
