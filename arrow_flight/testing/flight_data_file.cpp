/*
 * Splits a dumped byte string into header and body pairs; read_flight_data_file loads the whole
 * file in binary and hands it to the parser.
 */
#include "flight_data_file.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace arrow_flight::testing {

std::vector<FlightDataMessage> parse_flight_data_file(std::string_view bytes) {
    std::vector<FlightDataMessage> messages;
    while (bytes.size() >= 8) {
        std::uint32_t lengths[2];
        std::memcpy(lengths, bytes.data(), sizeof lengths);
        bytes.remove_prefix(8);
        // The body length is compared with what remains after the header, so the sum cannot
        // overflow. A message cut short stops parsing and keeps those before it.
        if (lengths[0] > bytes.size() || lengths[1] > bytes.size() - lengths[0]) break;
        messages.push_back({std::string(bytes.substr(0, lengths[0])), std::string(bytes.substr(lengths[0], lengths[1]))});
        // Widened to size_t before adding, so two large u32 lengths cannot wrap.
        bytes.remove_prefix(std::size_t{lengths[0]} + lengths[1]);
    }
    return messages;
}

std::vector<FlightDataMessage> read_flight_data_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_flight_data_file(bytes);
}

}  // namespace arrow_flight::testing
