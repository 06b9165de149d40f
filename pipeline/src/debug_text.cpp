/*
 * Renders text for log lines as a double-quoted, escaped string, and checks text for valid UTF-8.
 * Both walk the text one UTF-8 sequence at a time with decode_utf8. debug_quoted then either
 * escapes each code point or copies its original bytes, and it replaces each malformed byte with
 * U+FFFD before moving on by one byte.
 */
#include "pipeline/debug_text.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace pipeline {

namespace {

using Range = std::pair<char32_t, char32_t>;

// Characters that would not show as themselves in a log line: format
// characters, separators other than the blank, combining marks, private use
// and non-characters. The common ranges only; the rest prints as it is.
constexpr std::array kUnprintable{
    Range{0x00A0, 0x00A0}, Range{0x00AD, 0x00AD}, Range{0x0300, 0x036F},
    Range{0x0600, 0x0605}, Range{0x061C, 0x061C}, Range{0x06DD, 0x06DD},
    Range{0x070F, 0x070F}, Range{0x1680, 0x1680}, Range{0x180E, 0x180E},
    Range{0x1AB0, 0x1AFF}, Range{0x1DC0, 0x1DFF}, Range{0x2000, 0x200F},
    Range{0x2028, 0x202F}, Range{0x205F, 0x2064}, Range{0x2066, 0x206F},
    Range{0x20D0, 0x20FF}, Range{0x3000, 0x3000}, Range{0xD800, 0xDFFF},
    Range{0xE000, 0xF8FF}, Range{0xFDD0, 0xFDEF}, Range{0xFE00, 0xFE0F},
    Range{0xFE20, 0xFE2F}, Range{0xFEFF, 0xFEFF}, Range{0xFFF9, 0xFFFB},
    Range{0xE0001, 0xE0001}, Range{0xE0020, 0xE007F}, Range{0xE0100, 0xE01EF},
    Range{0xF0000, 0x10FFFF},
};

// C0 and C1 controls are rejected first, then the last two code points of each plane. For example,
// 0x1FFFF & 0xFFFE gives 0xFFFE and is rejected, while 0xFFFD & 0xFFFE gives 0xFFFC and goes on to
// the table.
bool is_printable(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
    if ((cp & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE and U+xxFFFF
    for (auto [first, last] : kUnprintable) {
        if (cp >= first && cp <= last) return false;
    }
    return true;
}

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes the UTF-8 sequence at the start of `text`; nothing when it is
// malformed (truncated, overlong, a surrogate or beyond U+10FFFF).
std::optional<Decoded> decode_utf8(std::string_view text) {
    // Callers pass only non-empty text, because byte(0) reads the first byte without a size check.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // The lead byte fixes the length, its payload bits and the smallest value that length may
    // encode. Continuation bytes 0x80–0xBF, and leads from 0xF8 up, fall to the else branch.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    // Each continuation byte must be 10xxxxxx and adds six bits. For C3 A9, cp starts at 0x03,
    // then (0x03 << 6) | 0x29 = 0xE9, so the result is {0xE9, 2}.
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms fall below `minimum`: C0 80 decodes to 0, which is under 0x80. Leads F5–F7
    // pass the mask but give values above 0x10FFFF.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, length};
}

void append_escaped(std::string& out, char32_t cp, std::string_view original) {
    switch (cp) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\0': out += "\\0"; return;
        default: break;
    }
    if (is_printable(cp)) {
        out += original;
    } else {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    while (!text.empty()) {
        if (auto decoded = decode_utf8(text)) {
            append_escaped(out, decoded->code_point, text.substr(0, decoded->length));
            text.remove_prefix(decoded->length);
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD for one malformed byte
            // Advancing one byte resynchronises the scan: for 'a', 0xFF, 'b' the output is a,
            // U+FFFD, b between the quotes.
            text.remove_prefix(1);
        }
    }
    out += '"';
    return out;
}

// Empty text counts as valid; the first malformed sequence makes the result false.
bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        auto decoded = decode_utf8(text);
        if (!decoded) return false;
        text.remove_prefix(decoded->length);
    }
    return true;
}

}  // namespace pipeline
