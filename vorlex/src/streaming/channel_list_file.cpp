/*
 * Reads a channel list file into channel names and an optional replay id. The reader loads the
 * whole file and then picks a parser by the path's ending. Paths ending in ".toml" use the bracket
 * parser, which keeps only lines shaped like ["name"] and stops at the first line that is not
 * UTF-8. Other paths use the plain parser, which skips lines that are not UTF-8, strips brackets
 * and quotes, and reads key=value lines. Only the plain parser can fail, and it does so when
 * replay_id appears twice.
 */
#include "vorlex/streaming/channel_list_file.hpp"

#include <fmt/format.h>

#include "ifo_stream/text_lines.hpp"
#include "vorlex/core/output.hpp"

namespace vorlex::pelk_loop {
namespace {

using ifo_stream::detail::is_valid_utf8;
using ifo_stream::detail::trim;

constexpr std::string_view kReplayIdKey = "replay_id";

// A line without its line feed and the carriage return before it.
std::string_view line_text(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    // The '\n' goes first, so "a\r\n" becomes "a"; a lone trailing "\r" is removed as well.
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// Every repeat is removed, and each end is handled on its own, so the unbalanced "[[X" also
// becomes "X".
std::string_view strip_all(std::string_view text, char leading, char trailing) {
    while (text.starts_with(leading)) text.remove_prefix(1);
    while (text.ends_with(trailing)) text.remove_suffix(1);
    return text;
}

// `  [["X1:A"]] ` and `"X1:A"` are both X1:A.
std::string_view clean_plain_line(std::string_view line) {
    std::string_view text = strip_all(trim(line), '[', ']');
    return trim(strip_all(text, '"', '"'));
}

}  // namespace

std::expected<ChannelListFile, std::string> parse_plain_channel_list(std::string_view text) {
    ChannelListFile list;
    ifo_stream::detail::LineSplitter lines(text);
    std::string_view raw;
    while (lines.next(raw)) {
        std::string_view line = line_text(raw);
        if (!is_valid_utf8(line)) {
            write_line("Skipping invalid line");
            continue;
        }
        std::string_view cleaned = clean_plain_line(line);
        if (cleaned.empty()) continue;
        // Only the first '=' splits the key from the value, so a value may itself contain '='.
        std::size_t equals = cleaned.find('=');
        if (equals == std::string_view::npos) {
            // A line with no '=' is a channel name; names keep file order, and duplicates are
            // kept.
            list.channels.emplace_back(cleaned);
            continue;
        }
        // Other keys are skipped without a message.
        if (trim(cleaned.substr(0, equals)) != kReplayIdKey) continue;
        // A second replay_id fails the parse even when it repeats the same value.
        if (list.replay_id) return std::unexpected("More than one replay id specified in the channel list");
        // `replay_id = "abc"` yields abc; an empty value still counts as set.
        list.replay_id = std::string(strip_all(trim(cleaned.substr(equals + 1)), '"', '"'));
    }
    return list;
}

ChannelListFile parse_bracket_channel_list(std::string_view text) {
    ChannelListFile list;
    ifo_stream::detail::LineSplitter lines(text);
    std::string_view raw;
    for (std::size_t number = 1; lines.next(raw); ++number) {
        std::string_view line = line_text(raw);
        if (!is_valid_utf8(line)) {
            write_line(fmt::format("Channel list reading stopped at line {}: it is not UTF-8 text", number));
            break;
        }
        line = trim(line);
        // The line needs at least four characters to hold both [" and "]; `[""]` gives an empty
        // name, which is dropped below.
        if (line.size() < 4 || !line.starts_with("[\"") || !line.ends_with("\"]")) continue;
        std::string_view name = trim(line.substr(2, line.size() - 4));
        if (!name.empty()) list.channels.emplace_back(name);
    }
    return list;
}

std::expected<ChannelListFile, std::string> read_channel_list_file(const std::string& path) {
    auto contents = ifo_stream::detail::read_whole_file(path);
    if (!contents) return std::unexpected("unable to open channel list file");
    if (contents->read_error) return std::unexpected("unable to read channel list file");
    // The match is case sensitive, so ".TOML" takes the plain parser.
    if (path.ends_with(".toml")) return parse_bracket_channel_list(contents->text);
    return parse_plain_channel_list(contents->text);
}

}  // namespace vorlex::pelk_loop
