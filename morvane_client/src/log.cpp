/*
 * Keeps one process-wide log sink, empty until `set_log_sink` installs one; while it is empty,
 * `log_enabled` is false and `write_log` does nothing.
 */
#include "morvane_client/log.hpp"

namespace morvane_client {

namespace {
LogSink& installed_sink() {
    static LogSink sink;
    return sink;
}
}  // namespace

void set_log_sink(LogSink sink) { installed_sink() = std::move(sink); }

bool log_enabled() { return static_cast<bool>(installed_sink()); }

void write_log(LogLevel level, std::string_view target, std::string_view message) {
    if (const LogSink& sink = installed_sink()) sink(level, target, message);
}

}  // namespace morvane_client
