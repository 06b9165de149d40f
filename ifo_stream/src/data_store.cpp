/*
 * DataStore owns a background updater thread that fills a StoreShared from a shared-memory buffer,
 * and it hands out DataStreams for chosen channels. select_channels resolves names by binary
 * search over a name-sorted view of the current channel list, and fixes the DCU checksums of that
 * moment. DataStream::next_second waits for a newer second, picks the one right after the last
 * delivered, and builds per-channel samples. revalidate rebinds channels once a changed
 * configuration is published. Stopping clears the shared run flag and joins the thread.
 */
#include "ifo_stream/data_store.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "ifo_stream/second_samples.hpp"
#include "print_line.hpp"
#include "ifo_stream/updater.hpp"

namespace ifo_stream {

DataStore::DataStore(std::shared_ptr<StoreShared> shared, std::shared_ptr<std::atomic<bool>> run,
                     std::thread updater)
    : shared_(std::move(shared)), run_(std::move(run)), updater_(std::move(updater)) {}

std::expected<DataStore, IfoStreamError> DataStore::open(std::string_view text) {
    auto parsed = parse_store_text(text);
    if (!parsed) return std::unexpected(parsed.error());
    // The name is passed on as a C string, so an embedded NUL would silently cut it short.
    if (parsed->buffer_name.find('\0') != std::string::npos) {
        return std::unexpected(IfoStreamError(IfoStreamErrorKind::InvalidMemoryBuffer));
    }
    std::string failure;
    ShmemPtr buffer = shmem_open(parsed->buffer_name.c_str(), parsed->size_mb, &failure);
    if (!buffer) return std::unexpected(IfoStreamError(IfoStreamErrorKind::InvalidMemoryBuffer, failure));

    auto shared = std::make_shared<StoreShared>();
    auto run = std::make_shared<std::atomic<bool>>(true);
    std::thread updater;
    try {
        // The thread holds its own references to shared and run, so both stay alive until it
        // exits.
        updater = std::thread(updater_loop, std::move(parsed->channel_list_uri), shared, run, std::move(buffer));
    } catch (const std::system_error&) {
        // Without its updater the store is useless; this is not a recoverable state.
        detail::print_line(stderr, "failed to spawn thread");
        std::abort();
    }
    return DataStore(std::move(shared), std::move(run), std::move(updater));
}

DataStore& DataStore::operator=(DataStore&& other) noexcept {
    if (this != &other) {
        // Stops and joins this store's updater before taking over the other's.
        release();
        shared_ = std::move(other.shared_);
        run_ = std::move(other.run_);
        updater_ = std::move(other.updater_);
    }
    return *this;
}

DataStore::~DataStore() { release(); }

void DataStore::release() {
    // run_ is null in a moved-from store, which then has nothing to stop.
    if (run_) run_->store(false);
    if (updater_.joinable()) updater_.join();
}

std::shared_ptr<const ChannelList> DataStore::channel_list() const { return shared_->current()->channel_list; }

std::uint32_t DataStore::config_crc() const { return channel_list()->config_crc; }

std::optional<IfoStreamError> DataStore::end_reason() const { return shared_->end_reason(); }

std::optional<std::string> DataStore::channel_list_problem() const { return shared_->channel_list_problem(); }

namespace {

// The list's channels ordered by name, for lookups by bisection.
std::vector<const IFOChannel*> sorted_by_name(const ChannelList& list) {
    std::vector<const IFOChannel*> sorted;
    sorted.reserve(list.channels.size());
    for (const IFOChannel& channel : list.channels) sorted.push_back(&channel);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
    return sorted;
}

const IFOChannel* find_by_name(const std::vector<const IFOChannel*>& sorted, std::string_view name) {
    auto at = std::lower_bound(sorted.begin(), sorted.end(), name,
                               [](const IFOChannel* channel, std::string_view key) { return channel->name < key; });
    // lower_bound gives the first name not below the key; anything but an exact match means the
    // channel is unknown.
    return at != sorted.end() && (*at)->name == name ? *at : nullptr;
}

}  // namespace

std::expected<DataStream, IfoStreamError> DataStore::select_channels(std::span<const std::string> names,
                                                                     std::optional<std::uint32_t> gps) const {
    return ifo_stream::select_channels(shared_, names, gps);
}

std::expected<DataStream, IfoStreamError> select_channels(std::shared_ptr<StoreShared> shared,
                                                          std::span<const std::string> names,
                                                          std::optional<std::uint32_t> gps) {
    auto list = shared->current()->channel_list;
    auto sorted = sorted_by_name(*list);
    std::vector<IFOChannel> selected;
    selected.reserve(names.size());
    std::string missing;
    bool any_missing = false;
    for (const std::string& name : names) {
        if (const IFOChannel* channel = find_by_name(sorted, name)) {
            selected.push_back(*channel);
        } else {
            // Unknown names are joined with newlines, so one error reports all of them.
            if (any_missing) missing += '\n';
            missing += name;
            any_missing = true;
        }
    }
    if (any_missing) return std::unexpected(IfoStreamError(IfoStreamErrorKind::UnknownChannels, std::move(missing)));
    // The stream keeps a copy of the list's DCU checksums to detect later configuration changes.
    return DataStream(std::move(selected), gps, std::move(shared), list->dcu_crcs);
}

DataStream::DataStream(std::vector<IFOChannel> channels, std::optional<std::uint32_t> last_second,
                       std::shared_ptr<StoreShared> shared, std::array<std::uint32_t, kDcuCount> dcu_crcs)
    : channels_(std::move(channels)),
      last_second_(last_second),
      shared_(std::move(shared)),
      dcu_crcs_(dcu_crcs) {}

std::shared_ptr<const PublishedSecond> DataStream::pick_second(std::shared_ptr<const PublishedSecond> newest) const {
    // With no second delivered yet, the newest one is taken.
    if (!last_second_) return newest;
    const std::uint64_t expected = std::uint64_t(*last_second_) + 1;
    auto in_hand = std::move(newest);
    // Walks back toward the second after the last one delivered. Example: last 100 and newest 103
    // walks 103, 102, 101. If 101 is gone, it stops at 102 and the skip shows in the gps.
    while (in_hand->gps != expected) {
        auto older = in_hand->previous.load();
        // Second `expected` was skipped or has left the history: the caller sees the gap.
        if (!older || older->gps < expected) break;
        in_hand = std::move(older);
    }
    return in_hand;
}

std::expected<std::vector<ChannelSamples>, IfoStreamError> DataStream::next_second(DcuStatusTable& dcu_status) {
    // With no last second, any published second past 0 ends the wait.
    auto newest = shared_->wait_newer_than(last_second_.value_or(0));
    if (!newest) return std::unexpected(newest.error());
    auto second = pick_second(std::move(*newest));
    last_second_ = second->gps;

    std::vector<ChannelSamples> result;
    result.reserve(channels_.size());
    std::int32_t all_status = 0;
    for (const IFOChannel& channel : channels_) {
        result.push_back(build_channel_samples(channel, *second, dcu_crcs_[channel.dcu_id]));
        for (std::int32_t word : result.back().status) all_status |= word;
    }
    // A checksum mismatch in any cycle marks the stream for revalidate.
    if (all_status & kStatusConfigChanged) config_changed_ = true;
    fill_dcu_status_table(*second, dcu_status);
    return result;
}

void DataStream::revalidate() {
    if (!config_changed_) return;
    auto list = shared_->current()->channel_list;
    // The changed list has not been published yet.
    if (list->dcu_crcs == dcu_crcs_) return;
    config_changed_ = false;
    auto sorted = sorted_by_name(*list);
    for (IFOChannel& channel : channels_) {
        const IFOChannel* found = find_by_name(sorted, channel.name);
        // Rebinds only when rate and type still match. Otherwise dcu_id 0 makes
        // build_channel_samples report no data, and the flag stays set so the next call tries
        // again.
        if (found && found->data_rate == channel.data_rate && found->data_type == channel.data_type) {
            channel.dcu_id = found->dcu_id;
            channel.offset = found->offset;
        } else {
            config_changed_ = true;
            channel.dcu_id = 0;
        }
    }
}

}  // namespace ifo_stream
