#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlex::pelk_loop {

// What a streaming channel-list file asks for.
struct ChannelListFile {
    std::vector<std::string> channels;  // in file order, duplicates kept
    std::optional<std::string> replay_id;
};

// Reads the file in the form its path selects: a path ending in ".toml"
// (exact case) in the bracket form, any other in the plain form. The error
// is the build's message: "unable to open channel list file", "unable to
// read channel list file" or "More than one replay id specified in the
// channel list".
std::expected<ChannelListFile, std::string> read_channel_list_file(const std::string& path);

// Plain form: one channel per line, bare or in brackets and quotes;
// `replay_id = value` sets the replay id, other `key = value` lines are
// ignored; a line that is not UTF-8 is skipped with "Skipping invalid line".
std::expected<ChannelListFile, std::string> parse_plain_channel_list(std::string_view text);

// Bracket form: only lines `["name"]` count; the first line that is not
// UTF-8 ends the list, with a warning line.
ChannelListFile parse_bracket_channel_list(std::string_view text);

}  // namespace vorlex::pelk_loop
