#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace arrow_flight::testing {

// The header and body of one FlightData message.
struct FlightDataMessage {
    std::string header;
    std::string body;
};

// A file of FlightData messages as the fake service dumps them: per message
// a u32 header length, a u32 body length (little-endian), header, body. A
// message cut short ends the list.
std::vector<FlightDataMessage> parse_flight_data_file(std::string_view bytes);
std::vector<FlightDataMessage> read_flight_data_file(const std::filesystem::path& path);

}  // namespace arrow_flight::testing
