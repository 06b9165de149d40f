/*
 * Merges many EndpointStreams into one sequence of batches tagged with their endpoint key. Entries
 * live in a vector of key and stream pairs, and every stream signals the one shared `Wakeup`.
 * `next_until` polls each entry at most once per round from a random start, returns the first
 * batch, drops streams that ended, then waits on the wakeup channel, bounded by an optional
 * deadline. Replaced, reassigned and destroyed entries are cancelled so their calls stop.
 */
#include "morvane_client/endpoint_stream_map.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "endpoint_stream.hpp"
#include "morvane_client/log.hpp"
#include "wakeup.hpp"

namespace morvane_client {

namespace asio = boost::asio;

EndpointStreamMap::EndpointStreamMap() : wakeup_(std::make_shared<Wakeup>()), random_(std::random_device{}()) {}

// The Wakeup is shared, not replaced, because the moved streams were built to signal this one.
EndpointStreamMap::EndpointStreamMap(EndpointStreamMap&& other) noexcept
    : entries_(std::exchange(other.entries_, {})), wakeup_(other.wakeup_), random_(other.random_) {}

EndpointStreamMap& EndpointStreamMap::operator=(EndpointStreamMap&& other) noexcept {
    if (this != &other) {
        cancel_all();
        entries_ = std::exchange(other.entries_, {});
        wakeup_ = other.wakeup_;
        random_ = other.random_;
    }
    return *this;
}

EndpointStreamMap::~EndpointStreamMap() { cancel_all(); }

void EndpointStreamMap::cancel_all() {
    for (auto& entry : entries_) entry.second->cancel();
    entries_.clear();
}

void EndpointStreamMap::insert(std::string key, std::shared_ptr<EndpointStream> stream) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first != key) continue;
        log(LogLevel::Warn, "morvane::stream", "endpoint {} replaces an earlier endpoint with the same key", key);
        entries_[i].second->cancel();
        // Swap-removal: the last entry takes the slot, so entry order is not kept.
        entries_[i] = std::move(entries_.back());
        entries_.pop_back();
        break;
    }
    entries_.emplace_back(std::move(key), std::move(stream));
}

void EndpointStreamMap::remove_entries(std::vector<std::size_t> indices) {
    // From the highest index down, each replaced by the last entry.
    std::sort(indices.rbegin(), indices.rend());
    for (std::size_t i : indices) {
        if (i + 1 != entries_.size()) entries_[i] = std::move(entries_.back());
        entries_.pop_back();
    }
}

std::vector<std::string> EndpointStreamMap::keys() const {
    std::vector<std::string> keys;
    for (const auto& entry : entries_) keys.push_back(entry.first);
    return keys;
}

asio::awaitable<std::optional<KeyedBatch>> EndpointStreamMap::next() {
    co_return (co_await next_until(std::nullopt)).item;
}

asio::awaitable<TimedNext<KeyedBatch>> EndpointStreamMap::next_within(std::chrono::milliseconds max_wait) {
    co_return co_await next_until(std::chrono::steady_clock::now() + max_wait);
}

asio::awaitable<TimedNext<KeyedBatch>> EndpointStreamMap::next_until(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    Wakeup::Channel& wake = wakeup_->channel(executor);
    for (;;) {
        if (entries_.empty()) co_return TimedNext<KeyedBatch>::end();
        // A fresh random start on every look keeps a busy endpoint from starving the others.
        const std::size_t count = entries_.size();
        // For example, with three entries and start 2, the round visits 2, 0, 1.
        const std::size_t start = std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
        std::vector<std::size_t> ended;
        std::optional<KeyedBatch> found;
        // The round stops at the first batch; entries after it wait for a later call.
        for (std::size_t visited = 0; visited < count && !found; ++visited) {
            const std::size_t i = (start + visited) % count;
            auto polled = entries_[i].second->poll(executor);
            if (auto* item = std::get_if<BatchItem>(&polled)) found.emplace(entries_[i].first, std::move(*item));
            if (std::holds_alternative<EndpointStream::Ended>(polled)) ended.push_back(i);
        }
        remove_entries(std::move(ended));
        if (found) co_return TimedNext<KeyedBatch>::of(std::move(found));
        if (entries_.empty()) co_return TimedNext<KeyedBatch>::end();
        if (!deadline) {
            // The receive's outcome is ignored; a wake only triggers another round.
            co_await wake.async_receive(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        asio::steady_timer timer(executor, *deadline);
        const auto woken = co_await (wake.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                                     timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        // Index 1 means the timer finished first. A wake before the deadline starts another round
        // with the same deadline.
        if (woken.index() == 1) co_return TimedNext<KeyedBatch>::nothing_yet();
    }
}

EndpointStreamMap stream_endpoints(const Client& requesting, std::vector<Endpoint> endpoints) {
    EndpointStreamMap map;
    for (Endpoint& endpoint : endpoints) {
        // The key is the first location, or "reuse" when there are none; endpoints sharing a key
        // keep only the last, since insert replaces.
        std::string key = endpoint.locations.empty() ? std::string("reuse") : endpoint.locations.front();
        map.insert(std::move(key), std::make_shared<EndpointStream>(requesting, std::move(endpoint), map.wakeup()));
    }
    return map;
}

}  // namespace morvane_client
