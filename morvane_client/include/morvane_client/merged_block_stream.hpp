#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "morvane_client/endpoint_stream_map.hpp"
#include "morvane_client/protocol.hpp"

namespace morvane_client {

// All endpoints of a data request read together, every batch decoded into a
// block. A block whose time equals the previous block's time from the same
// endpoint is dropped with a warning line.
class MergedBlockStream {
public:
    explicit MergedBlockStream(EndpointStreamMap map) : map_(std::move(map)) {}

    // The next block or error, or nothing once every endpoint has ended.
    boost::asio::awaitable<std::optional<BlockItem>> next();
    // The same, waiting at most `max_wait`, so that a reader can look at its
    // stop flag while the service is silent.
    boost::asio::awaitable<TimedNext<BlockItem>> next_within(std::chrono::milliseconds max_wait);

private:
    boost::asio::awaitable<TimedNext<BlockItem>> next_until(
        std::optional<std::chrono::steady_clock::time_point> deadline);

    EndpointStreamMap map_;
    std::unordered_map<std::string, std::int64_t> last_time_;
};

}  // namespace morvane_client
