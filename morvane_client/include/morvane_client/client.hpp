#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "morvane_client/client_error.hpp"
#include "morvane_client/request.hpp"

namespace morvane_client {

class EndpointStreamMap;

// Largest gRPC message the client accepts: the schema of 20,000 channels
// alone is about 3.5 MB, one second of their data over 100 MB.
inline constexpr std::size_t kMaxReceiveMessageBytes = 256 * 1024 * 1024;
// A connection that is neither made nor refused by then has failed.
inline constexpr std::chrono::seconds kConnectDeadline{20};
// GetFlightInfo waits for a ready channel and its answer at most this long.
inline constexpr std::chrono::seconds kFlightInfoDeadline{120};

// One Arrow Flight client on one plain HTTP/2 connection. Copies share the
// connection, which closes when the last copy is gone.
class Client {
public:
    // Connects to `address` (default_server_url() when none), after the
    // "grpc://" rewrite. BadUrl for an address that is no URI;
    // ErrorMorvaneConnection "transport error" when no connection is made,
    // also soon after `cancelled` is set.
    static boost::asio::awaitable<std::expected<Client, ClientError>> connect(
        std::optional<std::string> address = std::nullopt,
        std::shared_ptr<const std::atomic<bool>> cancelled = nullptr);

    // Sends the request's descriptor with GetFlightInfo and gives the
    // answer's endpoints as streams, none of them started yet.
    // RequestSchemaViolation (nothing sent) or ErrorMorvaneFlight.
    boost::asio::awaitable<std::expected<EndpointStreamMap, ClientError>> get_stream(Request request) const;

    // The gRPC channel and Flight stub that the copies share.
    struct Connection;
    explicit Client(std::shared_ptr<const Connection> connection) : connection_(std::move(connection)) {}
    const Connection& connection() const { return *connection_; }

private:
    std::shared_ptr<const Connection> connection_;
};

}  // namespace morvane_client
