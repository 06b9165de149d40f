#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace morvane_client {

// The client's levelled diagnostics, each under a target ("morvane::client",
// "morvane::protocol", "morvane::stream"). Nothing is shown unless a sink is
// installed; the daemon installs none.
enum class LogLevel { Error, Warn, Info, Debug };

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

// Installs `sink` for the whole process (an empty one removes it); not to be
// called while client operations run.
void set_log_sink(LogSink sink);

bool log_enabled();
void write_log(LogLevel level, std::string_view target, std::string_view message);

template <typename... Args>
void log(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (log_enabled()) write_log(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace morvane_client
