// libFuzzer target: the channel-file parser, the model name and the store text on arbitrary bytes.

#include <cstdint>
#include <string_view>

#include "ifo_stream/channel_config.hpp"
#include "ifo_stream/data_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = ifo_stream::parse_channel_file(text);
    if (file) {
        std::uint64_t next_offset = 0;
        for (const auto& channel : file->channels) {
            // Offsets are the running sum of the bytes per cycle; rates are positive.
            if (channel.offset != next_offset || channel.data_rate <= 0) __builtin_trap();
            next_offset += channel.bytes_per_cycle;
        }
    }
    (void)ifo_stream::model_name_from_path(text);
    (void)ifo_stream::parse_store_text(text);
    return 0;
}
