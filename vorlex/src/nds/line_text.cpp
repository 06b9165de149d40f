/*
 * Checks UTF-8 text, trims Unicode white space from both ends and escapes control bytes. The
 * helpers classify lead bytes and decode sequences that are taken to be well formed, so the public
 * functions check bytes before relying on a decode.
 */
#include "vorlex/nds/line_text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace vorlex::nds {

namespace {

// Length of the sequence a lead byte begins, 0 for a byte that cannot lead.
std::size_t sequence_length(unsigned char lead) noexcept {
    // 0xC0 and 0xC1 could only begin overlong 2-byte forms, and bytes above 0xF4 could only begin
    // code points past U+10FFFF, so neither can lead.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// The code point of a well-formed sequence.
char32_t decode(std::string_view sequence) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
        case 1: return byte(0);
        case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
                   (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text[i]));
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if (!is_continuation(static_cast<unsigned char>(text[i + k]))) return false;
        }
        // The lead-byte table already stops overlong 2-byte forms; here 3-byte forms below U+0800
        // (E0 80 80 decodes to 0), surrogates, and 4-byte forms outside U+10000..U+10FFFF are
        // refused.
        const char32_t c = decode(text.substr(i, length));
        if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
            (length == 4 && (c < 0x10000 || c > 0x10FFFF))) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    while (!text.empty()) {
        // Stops at a byte that cannot lead or at a sequence cut off by the end, leaving that text
        // in place.
        const std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
        if (length == 0 || length > text.size() || !is_white_space(decode(text.substr(0, length)))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Steps back over continuation bytes to the start of the last sequence before decoding it.
        std::size_t start = text.size() - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        if (!is_white_space(decode(text.substr(start)))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::string escape_control_bytes(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a literal "\x0a" in the input cannot be mistaken for an
        // escaped newline; bytes from 0x80 up pass through unchanged.
        if (byte < 0x20 || byte == 0x7F || c == '\\') {
            escaped += fmt::format("\\x{:02x}", byte);
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace vorlex::nds
