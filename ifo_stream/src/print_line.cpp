/*
 * Writes a string plus newline under the stream's lock, flushing before the lock is released.
 */
#include "print_line.hpp"

#include <string>

namespace ifo_stream::detail {

void print_line(std::FILE* stream, std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    flockfile(stream);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    funlockfile(stream);
}

}  // namespace ifo_stream::detail
