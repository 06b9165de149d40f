#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ifo_stream/channel_config.hpp"

namespace ifo_stream::detail {

struct ChannelFileFailure {
    IfoStreamError error;
    // A failure the loader reports instead of skipping the file silently.
    bool report = false;
};

// Parses a channel file's bytes; `read_error` is the text of a read error that
// followed the bytes, if reading stopped early.
std::expected<ChannelFile, ChannelFileFailure> parse_channel_text(
    std::string_view text, const std::optional<std::string>& read_error);

}  // namespace ifo_stream::detail
