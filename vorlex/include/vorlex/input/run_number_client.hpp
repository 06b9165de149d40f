#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "vorlex/input/run_number_params.hpp"

namespace vorlex {

enum class RunNumberError {
    InvalidServerString,
    ConnectFailed,
    TimedOut,
    // The server broke the protocol: it closed the connection before any
    // reply, cut the reply short, or answered with another version.
    ClosedBeforeReply,
    ShortReply,
    BadReplyVersion,
};

std::string_view to_string(RunNumberError error);

// Where time comes from; tests replace it to step through the back-off.
// The back-off deadline runs on the steady clock, and only its printed form
// uses the wall clock.
struct RunNumberClock {
    std::function<std::chrono::steady_clock::time_point()> steady;
    std::function<std::chrono::system_clock::time_point()> wall;

    static RunNumberClock system();
};

// The state of the run-number client, kept from one request to the next.
struct RunNumberServer {
    static constexpr std::uint16_t kDefaultPort = 5556;
    // Bounds connecting (resolving included) and each write or read, so a
    // silent server cannot leave a request pending for ever.
    static constexpr std::chrono::seconds kDefaultIoTimeout{5};

    std::string host;
    std::uint16_t port = kDefaultPort;
    std::optional<std::chrono::steady_clock::time_point> backoff_until;
    std::uint64_t failures = 0;
    std::chrono::steady_clock::duration io_timeout = kDefaultIoTimeout;
    RunNumberClock clock = RunNumberClock::system();
};

// "host" (port 5556) or "host:port"; everything after the first ':' must be a
// decimal port, optionally with one leading '+'.
std::expected<RunNumberServer, RunNumberError> parse_run_number_server(std::string_view text);

// The delay after a connection failure, given the consecutive failures before it.
std::chrono::seconds backoff_delay(std::uint64_t failures_before);

// One exchange with the server: the run number it returned, whatever its
// sign, or why not.
boost::asio::awaitable<std::expected<std::int32_t, RunNumberError>> query_run_number(
    const std::string& host, std::uint16_t port, std::span<const std::uint8_t> digest,
    std::chrono::steady_clock::duration io_timeout);

// Answers one request: the cell gets the server's run number, or 0 on any
// failure or an answer that is not positive. Every answer is printed.
// Failures to connect, time-outs and replies that break the protocol (the
// latter with a line of their own) start or extend a back-off during which
// requests are refused without contacting the server.
boost::asio::awaitable<void> request_run_number(RunNumberServer& server,
                                                const zuv_loop::RunNumberParams& request);

}  // namespace vorlex
