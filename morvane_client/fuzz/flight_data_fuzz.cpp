// libFuzzer target: a DoGet reply's FlightData messages through our IPC
// reader, and every batch it accepts through both batch decoders.
//
// The input is a file of messages as the fake streaming service dumps them
// (per message a u32 header length, a u32 body length, header, body); the
// seeds are such dumps, written by make_seeds.sh.

#include <cstdint>
#include <string_view>

#include "arrow_flight/stream_reader.hpp"
#include "flight_data_file.hpp"
#include "morvane_client/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto messages =
        arrow_flight::testing::parse_flight_data_file(std::string_view(reinterpret_cast<const char*>(data), size));
    arrow_flight::IpcStreamReader reader;
    for (auto& message : messages) {
        auto read = reader.read(message.header, std::move(message.body));
        if (!read) return 0;
        if (!*read) continue;
        (void)morvane_client::decode_channel_batch(**read);
        (void)morvane_client::decode_data_batch({"fuzz", std::move(**read)});
    }
    return 0;
}
