/*
 * Builds and encodes the binary blocks of a live data request. make_data_request resolves
 * requested names against a ChannelIndex built from a channel list and records that list's CRC as
 * the request version; reindex re-resolves the entries when a later list has another CRC. The
 * reconfigure block tells the client each channel's offset, slope and whether it is present. Each
 * data block is a header followed by every entry's samples in request order, with zeros in place
 * of absent or mismatched channels, so the block always has the length its header announces.
 */
#include "vorlex/nds/data_request.hpp"

#include <bit>
#include <algorithm>
#include <complex>
#include <cstring>
#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace vorlex::nds {

namespace {

using ifo_stream::ChannelSamples;
using ifo_stream::DataType;

// Block header words after the length word.
constexpr std::uint64_t kHeaderAfterLength = 16;

// Bytes that one second of the channel takes: Float32 at 16384 Hz gives 4 × 16384 = 65536. A
// negative rate counts as 0 bytes.
std::uint64_t entry_bytes(const simple_frames::RawChannel& channel) {
    return nds_sample_width(channel.data_type) *
           static_cast<std::uint64_t>(std::max<std::int32_t>(channel.data_rate, 0));
}

// Reverses the byte order of a 1-, 2-, 4- or 8-byte value through an unsigned integer of the same
// size, then appends it; on a little-endian host this writes big-endian.
template <typename Value>
void append_be(std::string& out, Value value) {
    using Bits = std::conditional_t<sizeof(Value) == 1, std::uint8_t,
                 std::conditional_t<sizeof(Value) == 2, std::uint16_t,
                 std::conditional_t<sizeof(Value) == 4, std::uint32_t, std::uint64_t>>>;
    Bits bits = std::byteswap(std::bit_cast<Bits>(value));
    out.append(reinterpret_cast<const char*>(&bits), sizeof bits);
}

template <typename Value>
void append_series_be(std::string& out, const std::vector<Value>& series) {
    // Grows the string once to the series' full size, then writes through a cursor; a
    // complex<float> takes 8 bytes, real part then imaginary part, each swapped as its own 4-byte
    // float.
    const std::size_t start = out.size();
    out.resize(start + series.size() * sizeof(Value));
    char* cursor = out.data() + start;
    for (const Value& value : series) {
        if constexpr (std::is_same_v<Value, std::complex<float>>) {
            for (float part : {value.real(), value.imag()}) {
                auto bits = std::byteswap(std::bit_cast<std::uint32_t>(part));
                std::memcpy(cursor, &bits, sizeof bits);
                cursor += sizeof bits;
            }
        } else if constexpr (sizeof(Value) == 1) {
            *cursor++ = static_cast<char>(value);
        } else {
            using Bits = std::conditional_t<sizeof(Value) == 2, std::uint16_t,
                         std::conditional_t<sizeof(Value) == 4, std::uint32_t, std::uint64_t>>;
            auto bits = std::byteswap(std::bit_cast<Bits>(value));
            std::memcpy(cursor, &bits, sizeof bits);
            cursor += sizeof bits;
        }
    }
}

}  // namespace

// Maps each name to its position in the list; the list is held by shared pointer, so the positions
// refer to a list that lives as long as the index.
ChannelIndex::ChannelIndex(std::shared_ptr<const simple_frames::ChannelListSummary> list)
    : list_(std::move(list)) {
    positions_.reserve(list_->channels.size());
    for (std::size_t i = 0; i < list_->channels.size(); ++i) {
        positions_.try_emplace(list_->channels[i].name, i);  // the first of equal names wins
    }
}

std::optional<std::size_t> ChannelIndex::find(std::string_view name) const {
    auto found = positions_.find(name);
    if (found == positions_.end()) return std::nullopt;
    return found->second;
}

std::size_t nds_sample_width(DataType type) noexcept { return ifo_stream::data_type_width(type); }

std::expected<DataRequest, RequestRefusal> make_data_request(const std::vector<ChannelRequest>& requests,
                                                             const ChannelIndex& index) {
    if (requests.empty()) return std::unexpected(RequestRefusal::Empty);
    // Checked for every request before any name is resolved, so a trend suffix anywhere refuses
    // the whole request with TrendChannel, even when an earlier name is unknown.
    for (const auto& request : requests) {
        if (request.suffix != TrendSuffix::None) return std::unexpected(RequestRefusal::TrendChannel);
    }
    DataRequest data;
    data.version = index.list().channel_list_crc;
    data.entries.reserve(requests.size());
    // Capped so that bytes_per_second plus the 16 header bytes still fits the 32-bit length word
    // of a data block; two Float32 channels at 16384 Hz sum to 131072.
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max() - kHeaderAfterLength;
    for (const auto& request : requests) {
        auto position = index.find(request.name);
        if (!position) return std::unexpected(RequestRefusal::UnknownChannel);
        const auto& channel = index.list().channels[*position];
        // Each term is below 2^35, so the sum cannot wrap before the check.
        data.bytes_per_second += entry_bytes(channel);
        if (data.bytes_per_second > kLargest) return std::unexpected(RequestRefusal::BlockTooLarge);
        data.entries.push_back(RequestedChannel{channel, *position});
    }
    return data;
}

// Every entry is cleared first and regains a position only when the channel under the same name
// keeps its type and rate; otherwise it stays absent. The channel captured at request time is
// kept, so bytes_per_second and the zeros sent for absent entries keep their size.
void reindex(DataRequest& request, const ChannelIndex& index) {
    for (auto& entry : request.entries) {
        entry.position.reset();
        auto position = index.find(entry.channel.name);
        if (!position) continue;
        const auto& now = index.list().channels[*position];
        if (now.data_type == entry.channel.data_type && now.data_rate == entry.channel.data_rate) {
            entry.position = position;
        }
    }
    request.version = index.list().channel_list_crc;
}

// One log line per entry, such as "lookup 0 NAME -> index Some(3)" or "lookup 1 NAME -> index
// None".
std::vector<std::string> lookup_lines(const DataRequest& request) {
    std::vector<std::string> lines;
    lines.reserve(request.entries.size());
    for (std::size_t i = 0; i < request.entries.size(); ++i) {
        const auto& entry = request.entries[i];
        lines.push_back(entry.position
                            ? fmt::format("lookup {} {} -> index Some({})", i, entry.channel.name, *entry.position)
                            : fmt::format("lookup {} {} -> index None", i, entry.channel.name));
    }
    return lines;
}

void append_u32_be(std::string& out, std::uint32_t value) { append_be(out, value); }

void append_reconfigure_block(std::string& out, const DataRequest& request) {
    // The length word counts the 16 header bytes plus 12 per entry; the three all-ones words and
    // the zero word after it make up those 16 bytes.
    append_u32_be(out, static_cast<std::uint32_t>(kHeaderAfterLength + 12 * request.entries.size()));
    for (int i = 0; i < 3; ++i) append_u32_be(out, 0xFFFFFFFF);
    append_u32_be(out, 0);
    for (const auto& entry : request.entries) {
        append_be(out, entry.channel.offset);
        append_be(out, entry.channel.slope);
        // Status 0 marks a present channel; kStatusAbsent marks one whose samples will be sent as
        // zeros.
        append_u32_be(out, entry.position ? 0 : kStatusAbsent);
    }
}

void append_data_block_header(std::string& out, const DataRequest& request, std::uint64_t gps) {
    // Length is the sample bytes plus the 16 bytes of the four words that follow, e.g. 131072 + 16
    // = 131088.
    append_u32_be(out, static_cast<std::uint32_t>(request.bytes_per_second + kHeaderAfterLength));
    append_u32_be(out, 1);
    append_u32_be(out, static_cast<std::uint32_t>(gps));
    append_u32_be(out, 0);
    append_u32_be(out, request.sequence);
}

// True when the series has the entry's type and exactly as many samples as its rate gives per
// second; 16384 Float32 samples fit a 16384 Hz Float32 entry.
bool samples_fit(const RequestedChannel& entry, const ChannelSamples& samples) noexcept {
    return samples.data_type() == entry.channel.data_type &&
           ifo_stream::sample_count(samples.samples) * nds_sample_width(entry.channel.data_type) ==
               entry_bytes(entry.channel);
}

// Absent, missing or unfit samples become entry_bytes zeros, so each entry fills the space counted
// in bytes_per_second.
void append_entry_samples(std::string& out, const RequestedChannel& entry, const ChannelSamples* samples) {
    if (entry.position && samples != nullptr && samples_fit(entry, *samples)) {
        std::visit([&out](const auto& series) { append_series_be(out, series); }, samples->samples);
        return;
    }
    out.append(entry_bytes(entry.channel), '\0');
}

}  // namespace vorlex::nds
