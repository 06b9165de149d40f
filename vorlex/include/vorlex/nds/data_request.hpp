#pragma once

// One accepted live-data request and the blocks it streams: a reconfigure
// block describing the channels, then one data block per second, every word
// big-endian.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ifo_stream/structs.hpp"
#include "simple_frames/channel_list_summary.hpp"
#include "vorlex/nds/command.hpp"

namespace vorlex::nds {

inline constexpr std::uint32_t kStatusAbsent = 0xBAD;

// The first position of each name in one channel list, built once per list.
class ChannelIndex {
public:
    explicit ChannelIndex(std::shared_ptr<const simple_frames::ChannelListSummary> list);

    std::optional<std::size_t> find(std::string_view name) const;
    const simple_frames::ChannelListSummary& list() const noexcept { return *list_; }

private:
    std::shared_ptr<const simple_frames::ChannelListSummary> list_;
    std::unordered_map<std::string_view, std::size_t> positions_;
};

struct RequestedChannel {
    // As found when the request was accepted; its type, rate, offset and
    // slope serve for the whole request.
    simple_frames::RawChannel channel;
    std::optional<std::size_t> position;  // in the channel list in force
};

struct DataRequest {
    std::vector<RequestedChannel> entries;
    std::uint32_t version = 0;  // channel_list_crc of the list `entries` refers to
    std::uint64_t bytes_per_second = 0;
    std::uint32_t sequence = 0;
};

// Bytes of one sample of `type`.
std::size_t nds_sample_width(ifo_stream::DataType type) noexcept;

// Why a request was refused ("0019").
enum class RequestRefusal : std::uint8_t { Empty, TrendChannel, UnknownChannel, BlockTooLarge };

// Looks every name up in `index`; refused when the list is empty, names a
// trend sub-channel or an unknown channel, or when a data block would not
// fit the 32-bit length word.
std::expected<DataRequest, RequestRefusal> make_data_request(const std::vector<ChannelRequest>& requests,
                                                             const ChannelIndex& index);

// Points every entry at its channel in a new list: present only when the
// name is there with the request's type and rate.
void reindex(DataRequest& request, const ChannelIndex& index);

// "lookup {} {} -> index {}" for every entry, in request order.
std::vector<std::string> lookup_lines(const DataRequest& request);

void append_reconfigure_block(std::string& out, const DataRequest& request);

void append_data_block_header(std::string& out, const DataRequest& request, std::uint64_t gps);

// Whether an entry's samples can be sent from `samples`: the series has
// the request's type and rate.
bool samples_fit(const RequestedChannel& entry, const ifo_stream::ChannelSamples& samples) noexcept;

// The entry's part of a data block: its samples big-endian, or width × rate
// zero bytes when it is absent.
void append_entry_samples(std::string& out, const RequestedChannel& entry,
                          const ifo_stream::ChannelSamples* samples);

void append_u32_be(std::string& out, std::uint32_t value);

}  // namespace vorlex::nds
