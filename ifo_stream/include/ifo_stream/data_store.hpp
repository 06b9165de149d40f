#pragma once

// The front-end input's view of the shared-memory buffer: one published
// record per GPS second, and streams that turn them into per-channel samples.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ifo_stream/error.hpp"
#include "ifo_stream/published_second.hpp"
#include "ifo_stream/structs.hpp"

namespace ifo_stream {

// "BUFFER[?size_mb=N];file://MASTER" taken apart.
struct StoreText {
    std::string buffer_name;  // scheme included, as shmem_open takes it
    std::uint64_t size_mb = 100;
    std::string channel_list_uri;  // "file://..."
};
std::expected<StoreText, IfoStreamError> parse_store_text(std::string_view text);

// A fixed selection of channels, advancing one published second per call.
class DataStream {
public:
    // Blocks until the next second is published; one record per selected
    // channel in selection order, and all 256 entries of `dcu_status` filled.
    // An error when the store's updater has ended and no newer second will come.
    std::expected<std::vector<ChannelSamples>, IfoStreamError> next_second(DcuStatusTable& dcu_status);

    // After a returned second showed a configuration change and a new channel
    // list has been published: follows channels whose rate and type are
    // unchanged; the others receive no data from then on.
    void revalidate();

    const std::vector<IFOChannel>& channels() const { return channels_; }
    std::optional<std::uint32_t> last_second() const { return last_second_; }
    bool config_changed() const { return config_changed_; }

    // `dcu_crcs` are the checksums of the list the channels were selected from.
    DataStream(std::vector<IFOChannel> channels, std::optional<std::uint32_t> last_second,
               std::shared_ptr<StoreShared> shared, std::array<std::uint32_t, kDcuCount> dcu_crcs);

private:
    std::shared_ptr<const PublishedSecond> pick_second(std::shared_ptr<const PublishedSecond> newest) const;

    std::vector<IFOChannel> channels_;
    std::optional<std::uint32_t> last_second_;
    std::shared_ptr<StoreShared> shared_;
    std::array<std::uint32_t, kDcuCount> dcu_crcs_{};
    bool config_changed_ = false;
};

// Selects channels by name from the newest published second's list.
std::expected<DataStream, IfoStreamError> select_channels(std::shared_ptr<StoreShared> shared,
                                                          std::span<const std::string> names,
                                                          std::optional<std::uint32_t> gps);

// An open store; releasing it stops and joins the updater thread.
class DataStore {
public:
    static std::expected<DataStore, IfoStreamError> open(std::string_view text);

    DataStore(DataStore&& other) noexcept = default;
    DataStore& operator=(DataStore&& other) noexcept;
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;
    ~DataStore();

    // The channel list of the newest published second (empty until the first load).
    std::shared_ptr<const ChannelList> channel_list() const;
    std::uint32_t config_crc() const;
    // Why the updater has ended, once it has: no further second will come.
    std::optional<IfoStreamError> end_reason() const;
    // Why the store has no usable channel list, while it has none.
    std::optional<std::string> channel_list_problem() const;

    // Without `gps` the stream starts with the newest second above 0; with it,
    // with second gps + 1. UnknownChannels names every missing channel.
    std::expected<DataStream, IfoStreamError> select_channels(std::span<const std::string> names,
                                                              std::optional<std::uint32_t> gps = {}) const;

private:
    DataStore(std::shared_ptr<StoreShared> shared, std::shared_ptr<std::atomic<bool>> run,
              std::thread updater);
    void release();

    std::shared_ptr<StoreShared> shared_;
    std::shared_ptr<std::atomic<bool>> run_;
    std::thread updater_;
};

}  // namespace ifo_stream
