/*
 * StoreShared hands seconds from the updater to the streams. publish swaps in the current second,
 * records its gps under the mutex and wakes waiters. wait_newer_than blocks until a newer second
 * or an end reason exists. Seconds link backward through previous, and publish trims that chain to
 * kLinkedHistory links.
 */
#include "ifo_stream/published_second.hpp"

namespace ifo_stream {

std::shared_ptr<const PublishedSecond> PublishedSecond::initial() {
    auto second = std::make_shared<PublishedSecond>();
    // Gives an empty list, so channel_list() has something to return before the first publish.
    second->channel_list = std::make_shared<const ChannelList>();
    return second;
}

StoreShared::StoreShared() : current_(PublishedSecond::initial()) {}

void StoreShared::publish(std::shared_ptr<const PublishedSecond> second) {
    const std::uint32_t gps = second->gps;
    current_.store(second);
    {
        // Taking the mutex after the store means a waiter that re-read current_ under the lock
        // either saw this second or is already waiting when notified.
        std::lock_guard lock(mutex_);
        latest_gps_ = gps;
    }
    published_.notify_all();

    std::shared_ptr<const PublishedSecond> older = std::move(second);
    // Cuts the chain kLinkedHistory links back so older seconds can be freed.
    for (int i = 0; i < kLinkedHistory && older; ++i) older = older->previous.load();
    if (older) older->previous.store(nullptr);
}

void StoreShared::record_end(IfoStreamError reason) {
    {
        std::lock_guard lock(mutex_);
        end_ = std::move(reason);
    }
    published_.notify_all();
}

std::expected<std::shared_ptr<const PublishedSecond>, IfoStreamError> StoreShared::wait_newer_than(
    std::uint32_t gps) {
    auto second = current_.load();
    // Fast path without the lock when a newer second is already out.
    if (second->gps > gps) return second;
    std::unique_lock lock(mutex_);
    while ((second = current_.load())->gps <= gps) {
        // An end reason is returned only when no newer second exists, so seconds published before
        // the end are still delivered.
        if (end_) return std::unexpected(*end_);
        published_.wait(lock);
    }
    return second;
}

std::uint32_t StoreShared::latest_gps() const {
    std::lock_guard lock(mutex_);
    return latest_gps_;
}

std::optional<IfoStreamError> StoreShared::end_reason() const {
    std::lock_guard lock(mutex_);
    return end_;
}

void StoreShared::set_channel_list_problem(std::optional<std::string> problem) {
    std::lock_guard lock(mutex_);
    channel_list_problem_ = std::move(problem);
}

std::optional<std::string> StoreShared::channel_list_problem() const {
    std::lock_guard lock(mutex_);
    return channel_list_problem_;
}

}  // namespace ifo_stream
