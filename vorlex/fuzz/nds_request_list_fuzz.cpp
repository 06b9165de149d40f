// libFuzzer target: a request list and a status argument on arbitrary bytes;
// a parsed list is then looked up in a small channel list and its blocks are
// laid out, whose lengths must match their length words.
//
// The list holds every sample type at rates 16 to 16384, a channel of rate 0,
// one of the largest rate (alone more than a block can carry) and the empty
// name.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "vorlex/nds/command.hpp"
#include "vorlex/nds/data_request.hpp"

namespace {

// Blocks above this are checked for their length only, so that a long list
// of fast channels does not exhaust the fuzzer's memory.
constexpr std::uint64_t kLayoutLimit = std::uint64_t{64} << 20;

std::shared_ptr<const simple_frames::ChannelListSummary> channel_list() {
    auto list = std::make_shared<simple_frames::ChannelListSummary>();
    std::int32_t rate = 16;
    for (auto type : ifo_stream::kAllDataTypes) {
        simple_frames::RawChannel channel;
        channel.name = std::string(ifo_stream::data_type_name(type));
        channel.data_type = type;
        channel.data_rate = rate;
        rate *= 2;
        list->channels.push_back(channel);
    }
    simple_frames::RawChannel rate_zero;
    rate_zero.name = "Rate0";
    rate_zero.data_type = ifo_stream::DataType::Float32;
    list->channels.push_back(rate_zero);
    simple_frames::RawChannel largest;
    largest.name = "Largest";
    largest.data_type = ifo_stream::DataType::Float64;
    largest.data_rate = std::numeric_limits<std::int32_t>::max();
    list->channels.push_back(largest);
    simple_frames::RawChannel empty;  // the empty name is a channel too
    list->channels.push_back(empty);
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    (void)vorlex::nds::parse_status_channel_arg(line);
    auto requests = vorlex::nds::parse_channel_request_list(line);
    if (!requests) return 0;
    static const vorlex::nds::ChannelIndex index(channel_list());
    auto request = vorlex::nds::make_data_request(*requests, index);
    if (!request) return 0;
    // Trend sub-channels are never streamed.
    for (const auto& asked : *requests) {
        if (asked.suffix != vorlex::nds::TrendSuffix::None) __builtin_trap();
    }
    if (request->bytes_per_second + 16 > 0xFFFFFFFFULL) __builtin_trap();
    if (request->bytes_per_second > kLayoutLimit) return 0;
    std::string reconfigure;
    vorlex::nds::append_reconfigure_block(reconfigure, *request);
    if (reconfigure.size() != 20 + 12 * request->entries.size()) __builtin_trap();
    std::string block;
    vorlex::nds::append_data_block_header(block, *request, 1);
    for (const auto& entry : request->entries) vorlex::nds::append_entry_samples(block, entry, nullptr);
    if (block.size() != 20 + request->bytes_per_second) __builtin_trap();
    return 0;
}
