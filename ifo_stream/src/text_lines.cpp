/*
 * Splits text into lines, checks and decodes UTF-8, trims Unicode white space from both ends, cuts
 * ';' or '#' comments off a line, and reads a whole file into memory.
 */
#include "ifo_stream/text_lines.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace ifo_stream::detail {
namespace {

// Decodes the code point at text[pos], returning its length (0 when invalid).
std::size_t decode(std::string_view text, std::size_t pos, char32_t& cp) noexcept {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t b0 = byte(pos);
    std::size_t length;
    char32_t min;
    // The lead byte gives the sequence length, the payload bits it carries and the smallest code
    // point allowed for that length.
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence running past the end of the text is invalid.
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values past U+10FFFF and surrogates. For example, C0 80 decodes to
    // 0, which is below 0x80, and is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

bool is_white_space(char32_t cp) noexcept {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Length of the UTF-8 sequence ending just before `end`.
std::size_t last_sequence_length(std::string_view text, std::size_t end) noexcept {
    // Steps back over continuation bytes. For "é" (C3 A9) at the end, start moves from A9 to C3,
    // giving 2. end must be above 0.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    return end - start;
}

}  // namespace

bool LineSplitter::next(std::string_view& line) {
    if (rest_.empty()) return false;
    // Each line keeps its '\n', and a last line without one is still returned.
    std::size_t end = rest_.find('\n');
    end = end == std::string_view::npos ? rest_.size() : end + 1;
    line = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return true;
}

bool is_valid_utf8(std::string_view text) noexcept {
    char32_t cp;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = decode(text, pos, cp);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string_view trim(std::string_view text) noexcept {
    char32_t cp;
    while (!text.empty()) {
        std::size_t length = decode(text, 0, cp);
        if (length == 0 || !is_white_space(cp)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t length = last_sequence_length(text, text.size());
        // Trailing bytes that do not decode as one whole sequence stop the trim, as non-space
        // does.
        if (decode(text, text.size() - length, cp) != length || !is_white_space(cp)) break;
        text.remove_suffix(length);
    }
    return text;
}

std::string_view significant_part(std::string_view line) noexcept {
    // The comment is cut at the first ';' or '#' anywhere in the line.
    std::size_t cut = line.find_first_of(";#");
    if (cut != std::string_view::npos) line = line.substr(0, cut);
    return trim(line);
}

std::expected<FileContents, std::error_code> read_whole_file(const std::filesystem::path& path) {
    // The deleter closes the file on every return.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return std::unexpected(std::error_code(errno, std::generic_category()));
    FileContents contents;
    char buffer[8192];
    while (true) {
        // A short read ends the loop at end of file or on an error, and ferror tells the two
        // apart.
        std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        contents.text.append(buffer, got);
        if (got < sizeof buffer) break;
    }
    // The text read up to the error is kept and returned together with the error.
    if (std::ferror(file.get())) contents.read_error = std::error_code(errno, std::generic_category());
    return contents;
}

}  // namespace ifo_stream::detail
