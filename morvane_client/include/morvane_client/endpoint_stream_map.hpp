#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "morvane_client/client.hpp"
#include "morvane_client/endpoint.hpp"
#include "morvane_client/protocol.hpp"

namespace morvane_client {

class EndpointStream;
struct Wakeup;

// An item of a stream read with a time limit: `waiting` when nothing came
// within it (ask again), else the item or, with none, the end.
template <typename Item>
struct TimedNext {
    bool waiting = false;
    std::optional<Item> item;

    static TimedNext nothing_yet() { return {true, std::nullopt}; }
    static TimedNext end() { return {false, std::nullopt}; }
    static TimedNext of(std::optional<Item> item) { return {false, std::move(item)}; }
};

using KeyedBatch = std::pair<std::string, BatchItem>;

// The endpoints of one GetFlightInfo answer, each a lazily started stream
// under its key: the URI of its first location, "reuse" without locations.
// Reading polls the streams from a random start until one has an item;
// dropping the map cancels every stream left.
class EndpointStreamMap {
public:
    EndpointStreamMap();
    EndpointStreamMap(EndpointStreamMap&&) noexcept;
    EndpointStreamMap& operator=(EndpointStreamMap&&) noexcept;
    ~EndpointStreamMap();

    // A later endpoint under a key already present replaces the earlier one,
    // which is dropped unread (with a warning line).
    void insert(std::string key, std::shared_ptr<EndpointStream> stream);

    // The next item with a copy of its key, or nothing once every stream has
    // ended. Waits while streams remain and none has an item.
    boost::asio::awaitable<std::optional<KeyedBatch>> next();
    // The same, waiting at most `max_wait`.
    boost::asio::awaitable<TimedNext<KeyedBatch>> next_within(std::chrono::milliseconds max_wait);
    // The same, waiting until `deadline`, or for as long as it takes without one.
    boost::asio::awaitable<TimedNext<KeyedBatch>> next_until(
        std::optional<std::chrono::steady_clock::time_point> deadline);

    std::vector<std::string> keys() const;
    std::size_t size() const { return entries_.size(); }
    const std::shared_ptr<Wakeup>& wakeup() const { return wakeup_; }

private:
    void cancel_all();
    void remove_entries(std::vector<std::size_t> indices);

    std::vector<std::pair<std::string, std::shared_ptr<EndpointStream>>> entries_;
    std::shared_ptr<Wakeup> wakeup_;
    std::minstd_rand random_;
};

// One endpoint stream per endpoint, in the answer's order; connects to
// nothing and sends nothing until the map is read.
EndpointStreamMap stream_endpoints(const Client& requesting, std::vector<Endpoint> endpoints);

}  // namespace morvane_client
