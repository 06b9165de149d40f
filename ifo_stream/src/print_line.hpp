#pragma once

#include <cstdio>
#include <string_view>

namespace ifo_stream::detail {

// One whole line per write, flushed at once, so lines of different threads never mix.
void print_line(std::FILE* stream, std::string_view line);

}  // namespace ifo_stream::detail
