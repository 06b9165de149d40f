#pragma once

// What the updater thread shares with the readers of the data store.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ifo_stream/cycle_block.hpp"
#include "ifo_stream/error.hpp"
#include "ifo_stream/structs.hpp"

namespace ifo_stream {

// One cycle's records by DCU id.
using DcuEntries = std::array<std::optional<DcuCycleRecord>, kDcuCount>;
// The data of one cycle number; null while not initialised.
using CycleSlot = std::unique_ptr<DcuEntries>;

// One published GPS second, immutable once published except for the link to
// older seconds, which the updater cuts to bound the history.
struct PublishedSecond {
    std::array<CycleSlot, kCyclesPerSecond> slots;
    std::shared_ptr<const ChannelList> channel_list;
    mutable std::atomic<std::shared_ptr<const PublishedSecond>> previous;
    std::uint32_t gps = 0;

    // The record of a store that has published nothing: no data, the empty list.
    static std::shared_ptr<const PublishedSecond> initial();
};

// At most this many older seconds stay linked behind the newest one.
inline constexpr int kLinkedHistory = 4;

class StoreShared {
public:
    StoreShared();

    // The newest published second, loaded without a lock.
    std::shared_ptr<const PublishedSecond> current() const { return current_.load(); }

    // Makes `second` the newest one, wakes every waiting reader, trims the history.
    void publish(std::shared_ptr<const PublishedSecond> second);
    // The updater has ended: every reader waiting for a newer second gets `reason`.
    void record_end(IfoStreamError reason);

    // Waits until the newest second is above `gps`; the end's reason when no
    // such second will come.
    std::expected<std::shared_ptr<const PublishedSecond>, IfoStreamError> wait_newer_than(std::uint32_t gps);

    std::uint32_t latest_gps() const;
    std::optional<IfoStreamError> end_reason() const;

    // Why no usable channel list has been loaded (nothing once one has).
    void set_channel_list_problem(std::optional<std::string> problem);
    std::optional<std::string> channel_list_problem() const;

private:
    std::atomic<std::shared_ptr<const PublishedSecond>> current_;
    mutable std::mutex mutex_;
    std::condition_variable published_;
    std::uint32_t latest_gps_ = 0;        // guarded by mutex_
    std::optional<IfoStreamError> end_;  // guarded by mutex_
    std::optional<std::string> channel_list_problem_;  // guarded by mutex_
};

}  // namespace ifo_stream
