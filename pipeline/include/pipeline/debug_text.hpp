#pragma once

#include <string>
#include <string_view>

namespace pipeline {

// `text` as a double-quoted literal on one line: quotes, backslashes and
// characters that are not printable are escaped (\", \\, \n, \r, \t, \0,
// otherwise \u{hex}); printable characters, non-ASCII ones included, are kept.
// Bytes that are not valid UTF-8 are shown as U+FFFD.
std::string debug_quoted(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace pipeline
