#pragma once

// Line handling shared by the readers of channel files, master files and
// the streaming channel list.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ifo_stream::detail {

// Splits text into lines, each with its line end (the last may have none).
class LineSplitter {
public:
    explicit LineSplitter(std::string_view text) : rest_(text) {}
    // False at the end of the text.
    bool next(std::string_view& line);

private:
    std::string_view rest_;
};

bool is_valid_utf8(std::string_view text) noexcept;
// Trims Unicode white space at both ends (the text is valid UTF-8).
std::string_view trim(std::string_view text) noexcept;
// Cuts everything from the first ';' or '#' on, then trims.
std::string_view significant_part(std::string_view line) noexcept;

// A file's bytes up to its end or up to a read error.
struct FileContents {
    std::string text;
    std::optional<std::error_code> read_error;
};
// Reads through an 8192-byte buffer; the error is that of opening.
std::expected<FileContents, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace ifo_stream::detail
