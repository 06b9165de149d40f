#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ifo_stream/channel_config.hpp"

namespace ifo_stream::detail {

struct ChannelFileFailure {
    ChannelFileFailure(IfoStreamError error_, std::size_t line_ = 0, std::string system_text_ = {})
        : error(std::move(error_)), line(line_), system_text(std::move(system_text_)) {}

    IfoStreamError error;
    // The file's line the failure was found at, from 1; 0 for the file as a whole.
    std::size_t line = 0;
    // What the system said, for a file that could not be opened.
    std::string system_text;

    // "line 4: Error parsing ini or par file (parse2)"
    std::string text() const;
};

// Reads and parses one channel file.
std::expected<ChannelFile, ChannelFileFailure> load_channel_file(const std::filesystem::path& path);

// Parses a channel file's bytes; `read_error` is the text of a read error that
// followed the bytes, if reading stopped early.
std::expected<ChannelFile, ChannelFileFailure> parse_channel_text(
    std::string_view text, const std::optional<std::string>& read_error);

}  // namespace ifo_stream::detail
