#pragma once

#include <string_view>

namespace vorlex {

// Standard output is often a pipe or a log file: every line goes out whole,
// in one write, and is flushed at once, so lines of different threads never
// mix. A failed write (a closed pipe) is ignored.
void write_line(std::string_view line);

// The same for standard error.
void write_error_line(std::string_view line);

// Writes `text` exactly as given and flushes it, to standard output or error.
void write_text(std::string_view text);
void write_error_text(std::string_view text);

}  // namespace vorlex
