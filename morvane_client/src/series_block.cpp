/*
 * Derives a block's end time from its channel with the highest sample rate, with ties going to the
 * lower name.
 */
#include "morvane_client/series_block.hpp"

#include <limits>

namespace morvane_client {

const BlockChannel* SeriesBlock::reference_channel() const {
    const BlockChannel* reference = nullptr;
    for (const auto& [name, channel] : channels) {
        if (reference == nullptr || channel.sample_rate > reference->sample_rate ||
            (channel.sample_rate == reference->sample_rate && name < reference->name)) {
            reference = &channel;
        }
    }
    return reference;
}

std::optional<std::int64_t> SeriesBlock::end_time() const {
    const BlockChannel* reference = reference_channel();
    // No channel, or no series for it: the block ends where it starts.
    if (reference == nullptr) return time;
    auto found = series.find(reference->name);
    if (found == series.end()) return time;
    if (reference->sample_rate <= 0) return std::nullopt;
    // Computed in 128 bits so a large count times kNanosecondsPerSecond cannot overflow; for
    // example, 100 samples at rate 50 span 2 * kNanosecondsPerSecond.
    __int128 span = static_cast<__int128>(found->second.size()) * kNanosecondsPerSecond / reference->sample_rate;
    __int128 end = time + span;
    if (end > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return static_cast<std::int64_t>(end);
}

}  // namespace morvane_client
