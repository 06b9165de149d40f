/*
 * Recognises the command lines of the NDS text protocol and parses their brace-enclosed arguments.
 * recognise_command expects a trimmed line. A line without a trailing semicolon is ignored, except
 * "authorize", which asks to close. Exact commands are matched first, then the prefixed forms
 * whose braced argument is parsed. A malformed argument gives Unrecognised.
 */
#include "vorlex/nds/command.hpp"

#include <array>
#include <utility>

#include "vorlex/nds/line_text.hpp"

namespace vorlex::nds {

namespace {

// The text between the first "{" and the final "}", trimmed; nothing when the
// braces are not there.
std::optional<std::string_view> braced_text(std::string_view line) {
    const std::size_t open = line.find('{');
    if (open == std::string_view::npos || open + 1 == line.size() || !line.ends_with('}')) {
        return std::nullopt;
    }
    // This takes what lies between the first '{' and the final '}', trimmed. For example, "x {
    // \"A\" }" gives "\"A\"". Extra braces inside stay in the text.
    return trim_white_space(line.substr(open + 1, line.size() - 1 - (open + 1)));
}

std::optional<TrendSuffix> suffix_from_text(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, TrendSuffix>, 5> kSuffixes{{
        {"min", TrendSuffix::Min},
        {"max", TrendSuffix::Max},
        {"mean", TrendSuffix::Mean},
        {"rms", TrendSuffix::Rms},
        {"n", TrendSuffix::N},
    }};
    for (const auto& [name, suffix] : kSuffixes) {
        if (text == name) return suffix;
    }
    return std::nullopt;
}

std::optional<ChannelRequest> channel_request(std::string_view name_part) {
    // A comma or percent sign anywhere makes the whole request invalid.
    if (name_part.find_first_of(",%") != std::string_view::npos) return std::nullopt;
    const std::size_t dot = name_part.find('.');
    // Only the first dot splits the name from the suffix, so "A.B.min" looks up suffix "B.min" and
    // fails.
    if (dot == std::string_view::npos) return ChannelRequest{std::string(name_part), TrendSuffix::None};
    auto suffix = suffix_from_text(name_part.substr(dot + 1));
    if (!suffix) return std::nullopt;
    return ChannelRequest{std::string(name_part.substr(0, dot)), *suffix};
}

// A plain command carries no channel name and no requests.
NdsCommand command(NdsCommand::Kind kind) { return NdsCommand{kind, std::nullopt, {}}; }

NdsCommand status_listing(NdsCommand::Kind kind, std::string_view line) {
    // The trailing ';' is cut off first, so the text ends with the closing brace.
    auto name = parse_status_channel_arg(line.substr(0, line.size() - 1));
    if (!name) return command(NdsCommand::Kind::Unrecognised);
    return NdsCommand{kind, std::move(name), {}};
}

}  // namespace

std::optional<std::string> parse_status_channel_arg(std::string_view line) {
    auto inner = braced_text(line);
    if (!inner || inner->size() < 2 || !inner->starts_with('"') || !inner->ends_with('"')) {
        return std::nullopt;
    }
    const std::string_view name = inner->substr(1, inner->size() - 2);
    // Inner quotes are refused, so exactly one quoted name is accepted. For example, "{ \"A\" }"
    // gives A, while "{ }" gives nothing.
    if (name.find('"') != std::string_view::npos) return std::nullopt;
    return std::string(name);
}

std::optional<std::vector<ChannelRequest>> parse_channel_request_list(std::string_view line) {
    auto rest = braced_text(line);
    if (!rest) return std::nullopt;
    std::vector<ChannelRequest> requests;
    // Items are quoted names with an optional suffix, separated only by white space. "{\"A.min\"
    // \"B\"}" yields A with Min and B with None, and "{}" yields an empty list.
    while (!rest->empty()) {
        if (!rest->starts_with('"')) return std::nullopt;
        const std::size_t close = rest->find('"', 1);
        if (close == std::string_view::npos) return std::nullopt;
        auto request = channel_request(rest->substr(1, close - 1));
        if (!request) return std::nullopt;
        requests.push_back(std::move(*request));
        rest = trim_white_space(rest->substr(close + 1));
    }
    return requests;
}

NdsCommand recognise_command(std::string_view line) {
    using Kind = NdsCommand::Kind;
    // Only the exact text "authorize" closes; every other line without a semicolon is ignored.
    if (!line.ends_with(';')) return command(line == "authorize" ? Kind::Close : Kind::Ignore);
    if (line == "version;") return command(Kind::Version);
    if (line == "revision;") return command(Kind::Revision);
    if (line == "quit;") return command(Kind::Quit);
    if (line == ";") return command(Kind::Ignore);
    if (line == "status channels 2;") return command(Kind::StatusChannels2);
    if (line == "status channels 3;") return command(Kind::StatusChannels3);
    if (line.starts_with("status channels 2 {")) return status_listing(Kind::StatusChannels2, line);
    if (line.starts_with("status channels 3 {")) return status_listing(Kind::StatusChannels3, line);
    // Both writer forms lead to the same command kind.
    if (line.starts_with("start net-writer {") || line.starts_with("start fast-writer {")) {
        auto requests = parse_channel_request_list(line.substr(0, line.size() - 1));
        if (!requests) return command(Kind::Unrecognised);
        return NdsCommand{Kind::StartWriter, std::nullopt, std::move(*requests)};
    }
    return command(Kind::Unrecognised);
}

}  // namespace vorlex::nds
