// libFuzzer target: the channel-file parser, the model name and the store text on arbitrary bytes.

#include <cstdint>
#include <string_view>

#include "ifo_stream/buffer_layout.hpp"
#include "ifo_stream/channel_config.hpp"
#include "ifo_stream/data_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = ifo_stream::parse_channel_file(text);
    if (file) {
        if (file->channels.empty()) __builtin_trap();
        std::uint64_t next_offset = 0;
        for (const auto& channel : file->channels) {
            // A rate of 0 is a channel that sends nothing; a rate beyond the
            // signed 32-bit field is refused, never read as negative.
            if (channel.name.empty() || channel.data_rate < 0) __builtin_trap();
            const std::uint64_t bytes =
                std::uint64_t(channel.data_rate / 16) * ifo_stream::data_type_width(channel.data_type);
            // Channels lie one after the other in the order of the file.
            if (channel.bytes_per_cycle != bytes || channel.offset != next_offset) __builtin_trap();
            if (channel.owning_dcu() != file->owning_dcu || channel.is_test_point() != file->test_points) {
                __builtin_trap();
            }
            next_offset += channel.bytes_per_cycle;
        }
        if (file->data_bytes != next_offset || file->data_bytes > ifo_stream::layout::kMaxCycleDataBytes) {
            __builtin_trap();
        }
    }
    (void)ifo_stream::model_name_from_path(text);
    (void)ifo_stream::parse_store_text(text);
    return 0;
}
