/*
 * Writes whole lines or text to stdout or stderr. Each write holds the stream's lock and is
 * flushed at once, so writes from several threads do not interleave within one call.
 */
#include "vorlex/core/output.hpp"

#include <cstdio>
#include <string>

namespace vorlex {

namespace {

void write_locked(std::FILE* stream, std::string_view text) {
    flockfile(stream);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    funlockfile(stream);
}

std::string with_newline(std::string_view line) {
    std::string text;
    // The newline goes into the same buffer so that line and newline leave in one locked write.
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    return text;
}

}  // namespace

void write_line(std::string_view line) { write_locked(stdout, with_newline(line)); }

void write_error_line(std::string_view line) { write_locked(stderr, with_newline(line)); }

void write_text(std::string_view text) { write_locked(stdout, text); }

void write_error_text(std::string_view text) { write_locked(stderr, text); }

}  // namespace vorlex
