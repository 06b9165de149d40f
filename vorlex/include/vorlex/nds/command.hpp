#pragma once

// The NDS1 command lines a client sends and what they are recognised as.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlex::nds {

// The suffix of a requested name after its first ".".
enum class TrendSuffix : std::uint8_t { None, Min, Max, Mean, Rms, N };

// One element of a request list.
struct ChannelRequest {
    std::string name;
    TrendSuffix suffix = TrendSuffix::None;

    bool operator==(const ChannelRequest&) const = default;
};

struct NdsCommand {
    enum class Kind : std::uint8_t {
        Version,
        Revision,
        Quit,
        Close,
        Ignore,
        Unrecognised,
        StatusChannels2,
        StatusChannels3,
        StartWriter,
    };
    Kind kind = Kind::Ignore;
    std::optional<std::string> channel;    // status listings: the one channel asked for
    std::vector<ChannelRequest> requests;  // StartWriter

    bool operator==(const NdsCommand&) const = default;
};

// Recognises one line that has been trimmed of white space at both ends.
NdsCommand recognise_command(std::string_view line);

// The quoted name of "status channels N {"name"}" (the line without its
// final ";"), or nothing when the argument is malformed.
std::optional<std::string> parse_status_channel_arg(std::string_view line);

// The quoted names of "start net-writer {"a" "b.min" ...}" (the line without
// its final ";"), or nothing when the list is malformed.
std::optional<std::vector<ChannelRequest>> parse_channel_request_list(std::string_view line);

}  // namespace vorlex::nds
