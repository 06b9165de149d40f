/*
 * Asks a run-number server over TCP for the run number matching a digest and stores the answer in
 * the request's shared cell. Each query opens a fresh connection, sends one fixed-size request and
 * reads a reply of a version word, two unused bytes and a little-endian 32-bit run number, with
 * each connect, write and read limited by the server's I/O timeout. The server record carries
 * state shared across requests: a failure count and the moment back-off ends, which any failed
 * query sets and any answer clears. While back-off lasts, requests are answered 0 without
 * contacting the server.
 */
#include "vorlex/input/run_number_client.hpp"

#include <array>
#include <ctime>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "vorlex/core/output.hpp"
#include "vorlex/input/run_number_protocol.hpp"

namespace vorlex {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Completion token that hands errors back as tuple elements instead of throwing, so every failure
// becomes a returned code.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Back-off delays indexed by the number of failures before the current one; after the table runs
// out, every further failure waits 900 seconds.
constexpr std::array<std::chrono::seconds, 7> kBackoffTable{
    std::chrono::seconds{1},   std::chrono::seconds{5},   std::chrono::seconds{15},
    std::chrono::seconds{60},  std::chrono::seconds{120}, std::chrono::seconds{300},
    std::chrono::seconds{600}};
constexpr std::chrono::seconds kLongestBackoff{900};
// The count is capped at the table size, so it stays bounded and still picks the longest back-off:
// with failures at 7, backoff_delay gives 900 s and the count stays 7.
constexpr std::uint64_t kMaxCountedFailures = kBackoffTable.size();

// Accepts an optional leading '+' and decimal digits only, e.g. "+80" gives 80. The range check
// runs after every digit, so "65536" fails at its last digit and a long run of digits cannot
// overflow.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

std::string format_wall_time(std::chrono::system_clock::time_point when) {
    auto since_epoch = when.time_since_epoch();
    // Flooring keeps the nanosecond remainder non-negative even for times before the epoch.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    // Prints the UTC date and time with nine fractional digits, so nanoseconds are kept.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:09} UTC", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                       nanos.count());
}

// Runs `operation`, giving up when `timeout` passes first.
template <typename T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> operation,
                                         std::chrono::steady_clock::duration timeout) {
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    std::variant<T, std::tuple<boost::system::error_code>> outcome =
        co_await (std::move(operation) || timer.async_wait(kNoThrow));
    if (outcome.index() != 0) {
        co_return std::nullopt;
    }
    co_return std::get<0>(std::move(outcome));
}

asio::awaitable<boost::system::error_code> connect(tcp::socket& socket, const std::string& host,
                                                   std::uint16_t port) {
    tcp::resolver resolver(socket.get_executor());
    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(host, std::to_string(port), kNoThrow);
    if (resolve_error) {
        co_return resolve_error;
    }
    // Tries each resolved endpoint in turn; only the last error is reported.
    auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, kNoThrow);
    co_return connect_error;
}

asio::awaitable<boost::system::error_code> write_all(tcp::socket& socket,
                                                     std::span<const std::uint8_t> bytes) {
    auto [error, written] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), kNoThrow);
    // A write that ends without error but short is still reported as a broken pipe, so callers
    // need check only the error code.
    if (!error && written != bytes.size()) {
        error = asio::error::broken_pipe;
    }
    co_return error;
}

// The error, if any, and how many bytes arrived.
asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_exactly(
    tcp::socket& socket, std::span<std::uint8_t> bytes) {
    // The byte count is returned even on error, so the caller can tell a connection closed before
    // any reply from one cut short.
    auto [error, read] = co_await asio::async_read(socket, asio::buffer(bytes.data(), bytes.size()), kNoThrow);
    co_return std::pair{error, read};
}

// Errors meaning the server answered but not in the expected form; these get their own log line
// before the back-off.
bool breaks_protocol(RunNumberError error) {
    return error == RunNumberError::ClosedBeforeReply || error == RunNumberError::ShortReply ||
           error == RunNumberError::BadReplyVersion;
}

}  // namespace

std::string_view to_string(RunNumberError error) {
    switch (error) {
        case RunNumberError::InvalidServerString:
            return "Unable to parse run number server string";
        case RunNumberError::ConnectFailed:
            return "Unable to connect to the run number server";
        case RunNumberError::TimedOut:
            return "The run number server did not answer in time";
        case RunNumberError::ClosedBeforeReply:
            return "The run number server closed the connection before replying";
        case RunNumberError::ShortReply:
            return "The run number server's reply was cut short";
        case RunNumberError::BadReplyVersion:
            return "The run number server replied with an unknown version";
    }
    // Reached only for a value outside the listed enumerators.
    return "Unknown run number error";
}

RunNumberClock RunNumberClock::system() {
    return RunNumberClock{[] { return std::chrono::steady_clock::now(); },
                          [] { return std::chrono::system_clock::now(); }};
}

std::expected<RunNumberServer, RunNumberError> parse_run_number_server(std::string_view text) {
    RunNumberServer server;
    // Only the first colon separates host from port, so ":80" and "host:" are both rejected: one
    // has an empty host, the other an empty port.
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        // Without a colon the port keeps the value RunNumberServer sets by default.
        server.host = std::string(text);
    } else {
        std::optional<std::uint16_t> port = parse_port(text.substr(colon + 1));
        if (!port) {
            return std::unexpected(RunNumberError::InvalidServerString);
        }
        server.host = std::string(text.substr(0, colon));
        server.port = *port;
    }
    if (server.host.empty()) {
        return std::unexpected(RunNumberError::InvalidServerString);
    }
    return server;
}

std::chrono::seconds backoff_delay(std::uint64_t failures_before) {
    // E.g. 0 earlier failures waits 1 s, 3 waits 60 s, and 7 or more waits 900 s.
    return failures_before < kBackoffTable.size() ? kBackoffTable[failures_before] : kLongestBackoff;
}

asio::awaitable<std::expected<std::int32_t, RunNumberError>> query_run_number(
    const std::string& host, std::uint16_t port, std::span<const std::uint8_t> digest,
    std::chrono::steady_clock::duration io_timeout) {
    // A new socket per query, closed when the coroutine ends, so no connection state carries over
    // between requests.
    tcp::socket socket(co_await asio::this_coro::executor);

    std::optional<boost::system::error_code> connected =
        co_await within(connect(socket, host, port), io_timeout);
    if (!connected) {
        co_return std::unexpected(RunNumberError::TimedOut);
    }
    if (*connected) {
        co_return std::unexpected(RunNumberError::ConnectFailed);
    }

    std::optional<run_number_protocol::Request> request =
        run_number_protocol::encode_request(run_number_protocol::hex_encode(digest));
    // A digest whose hex form is too long for the request field is answered 0 without sending
    // anything; this counts as an answer, not a failure.
    if (!request) {
        co_return 0;
    }
    std::optional<boost::system::error_code> written =
        co_await within(write_all(socket, *request), io_timeout);
    if (!written) {
        co_return std::unexpected(RunNumberError::TimedOut);
    }
    if (*written) {
        // Any write error after a successful connect is reported as the server closing before
        // replying.
        co_return std::unexpected(RunNumberError::ClosedBeforeReply);
    }

    // The reply is read field by field, so a wrong version word fails at once.
    std::array<std::uint8_t, 2> version{};
    std::array<std::uint8_t, 2> unused{};
    std::array<std::uint8_t, 4> run_number{};
    std::size_t received = 0;
    // Received bytes add up across fields: a server that sends the 2 version bytes and then closes
    // has received 2, so the error is ShortReply rather than ClosedBeforeReply.
    for (std::span<std::uint8_t> field :
         {std::span<std::uint8_t>(version), std::span<std::uint8_t>(unused),
          std::span<std::uint8_t>(run_number)}) {
        auto read = co_await within(read_exactly(socket, field), io_timeout);
        if (!read) {
            co_return std::unexpected(RunNumberError::TimedOut);
        }
        received += read->second;
        if (read->first) {
            co_return std::unexpected(received == 0 ? RunNumberError::ClosedBeforeReply
                                                    : RunNumberError::ShortReply);
        }
        // The version is checked as soon as its field arrives, by comparing the span's address, so
        // a bad version is reported without waiting for the remaining 6 bytes.
        if (field.data() == version.data() &&
            run_number_protocol::decode_u16(version) != run_number_protocol::kVersion) {
            co_return std::unexpected(RunNumberError::BadReplyVersion);
        }
    }
    co_return run_number_protocol::decode_i32(run_number);
}

asio::awaitable<void> request_run_number(RunNumberServer& server,
                                         const zuv_loop::RunNumberParams& request) {
    // The cell belongs to the requester; every path below stores a value in it, so the requester
    // is never left waiting.
    RunNumberCell& cell = *request.run_number;
    // Back-off is checked on the monotonic clock, so wall-clock changes cannot lengthen or end it.
    if (server.backoff_until && *server.backoff_until > server.clock.steady()) {
        write_line("Run number request sent during backoff period, aborting query");
        cell.store(0);
        co_return;
    }

    std::expected<std::int32_t, RunNumberError> answer =
        co_await query_run_number(server.host, server.port, request.hash, server.io_timeout);

    // A protocol break backs off like a refused connection: a server that
    // answers wrongly would answer wrongly again at once.
    if (!answer) {
        // Every failure backs off; protocol breaks only add a log line naming the server.
        if (breaks_protocol(answer.error())) {
            write_line(fmt::format("Run number server {}:{} broke the protocol: {}", server.host, server.port,
                                   to_string(answer.error())));
        }
        cell.store(0);
        // The delay is taken from the count before this failure: the first failure waits 1 s, the
        // second 5 s.
        std::chrono::seconds delay = backoff_delay(server.failures);
        server.failures = std::min(server.failures + 1, kMaxCountedFailures);
        server.backoff_until = server.clock.steady() + delay;
        // The wall clock is used only for the log, to show when back-off ends.
        write_line(fmt::format("Backing off run number server until {}",
                               format_wall_time(server.clock.wall() + delay)));
        co_return;
    }

    // An answer, whatever its value, ends the back-off.
    server.backoff_until.reset();
    server.failures = 0;
    write_line(fmt::format("run number value {} returned", *answer));
    if (*answer <= 0) {
        // 0 is no run number, asked for again at the next check point; stored
        // as is, -1 would read as a request still pending.
        write_line(fmt::format("run number value {} is not positive; taken as 0 (no run number)", *answer));
        cell.store(0);
        co_return;
    }
    cell.store(*answer);
}

}  // namespace vorlex
