#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <grpcpp/channel.h>

#include <arrow_flight/flight.grpc.pb.h>

#include "morvane_client/client.hpp"

namespace morvane_client {

struct Client::Connection {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<arrow::flight::protocol::FlightService::Stub> stub;
};

// Opens a channel of its own to `address` (already rewritten) and waits,
// without blocking the runtime, until it is ready or has failed, giving up
// early when `cancelled` is set.
boost::asio::awaitable<std::expected<Client, ClientError>> connect_address(
    std::string address, std::shared_ptr<const std::atomic<bool>> cancelled = nullptr);

}  // namespace morvane_client
