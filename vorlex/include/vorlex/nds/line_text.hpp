#pragma once

// Text rules of the NDS1 command lines: the UTF-8 check, trimming of Unicode
// white space, and the escaping of client bytes for the log.

#include <string>
#include <string_view>

namespace vorlex::nds {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text) noexcept;

// The line as a log may show it: control bytes become \xNN, so a client
// cannot forge or break log lines.
std::string escape_control_bytes(std::string_view text);

}  // namespace vorlex::nds
