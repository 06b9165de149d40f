#pragma once

// A bounded many-subscriber broadcast of shared items. A send never waits:
// the channel keeps the last `capacity` items, and a subscriber that falls
// further behind learns on its next receive how many it missed, then goes
// on with the oldest item still kept. An item is released as soon as every
// subscriber that could see it has read it (or it is overwritten).

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "pipeline/queue.hpp"

namespace vorlex::nds {

// Why a receive gave no item.
struct BroadcastRecvError {
    enum class Kind : std::uint8_t { Lagged, Closed };
    Kind kind = Kind::Closed;
    std::uint64_t missed = 0;  // Lagged: items overwritten before they were read

    std::string text() const {
        return kind == Kind::Lagged ? fmt::format("channel lagged by {}", missed) : "channel closed";
    }
    bool operator==(const BroadcastRecvError&) const = default;
};

namespace detail {

template <typename T>
class BroadcastState {
public:
    using Item = pipeline::Item<T>;
    using Received = std::expected<Item, BroadcastRecvError>;

    explicit BroadcastState(std::size_t capacity) : slots_(capacity) { assert(capacity > 0); }

    // Fails, handing the item back, when nobody is subscribed.
    std::expected<void, Item> send(Item item) {
        Item overwritten;
        std::vector<Waiter> woken;
        {
            std::lock_guard lock(mutex_);
            if (receivers_ == 0) return std::unexpected(std::move(item));
            Slot& slot = slots_[tail_ % slots_.size()];
            overwritten = std::move(slot.item);
            slot = Slot{tail_, std::move(item), receivers_};
            ++tail_;
            woken.swap(waiters_);
        }
        for (auto& waiter : woken) waiter();
        return {};
    }

    // The sequence number of the first item the new subscriber will see.
    std::uint64_t subscribe() {
        std::lock_guard lock(mutex_);
        ++receivers_;
        return tail_;
    }

    // Gives up the subscriber's claim on every item it has not read.
    void unsubscribe(std::uint64_t next) {
        std::vector<Item> released;
        std::lock_guard lock(mutex_);
        --receivers_;
        for (std::uint64_t sequence = std::max(next, oldest_kept()); sequence < tail_; ++sequence) {
            Slot& slot = slots_[sequence % slots_.size()];
            if (slot.sequence == sequence && slot.unread > 0 && --slot.unread == 0) {
                released.push_back(std::move(slot.item));
            }
        }
    }

    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }

    void remove_sender() {
        std::vector<Waiter> woken;
        {
            std::lock_guard lock(mutex_);
            assert(senders_ > 0);
            if (--senders_ == 0) woken.swap(waiters_);
        }
        for (auto& waiter : woken) waiter();
    }

    std::size_t receiver_count() {
        std::lock_guard lock(mutex_);
        return receivers_;
    }

    // The next item for the subscriber at `next`, or nothing yet.
    std::optional<Received> try_recv(std::uint64_t& next) {
        std::lock_guard lock(mutex_);
        return take(next);
    }

    boost::asio::awaitable<Received> recv(std::uint64_t& next) {
        for (;;) {
            std::optional<Received> received;
            co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
                [this, &next, &received](auto handler) {
                    std::unique_lock lock(mutex_);
                    received = take(next);
                    if (received) {
                        lock.unlock();
                        boost::asio::post(std::move(handler));
                        return;
                    }
                    waiters_.emplace_back([handler = std::move(handler)]() mutable {
                        auto executor = boost::asio::get_associated_executor(handler);
                        boost::asio::post(executor, std::move(handler));
                    });
                },
                boost::asio::use_awaitable);
            if (received) co_return std::move(*received);
        }
    }

private:
    using Waiter = std::move_only_function<void()>;

    struct Slot {
        std::uint64_t sequence = 0;
        Item item;
        std::size_t unread = 0;  // subscribers that have yet to read it
    };

    std::uint64_t oldest_kept() const noexcept {
        return tail_ > slots_.size() ? tail_ - slots_.size() : 0;
    }

    // Called with the lock held.
    std::optional<Received> take(std::uint64_t& next) {
        if (next < oldest_kept()) {
            const std::uint64_t missed = oldest_kept() - next;
            next = oldest_kept();
            return Received(std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Lagged, missed}));
        }
        if (next == tail_) {
            if (senders_ == 0) return Received(std::unexpected(BroadcastRecvError{}));
            return std::nullopt;
        }
        Slot& slot = slots_[next % slots_.size()];
        ++next;
        // The last reader takes the item out, so the channel holds it no longer.
        if (--slot.unread == 0) return Received(std::move(slot.item));
        return Received(slot.item);
    }

    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::uint64_t tail_ = 0;  // sequence number of the next item sent
    std::size_t senders_ = 1;
    std::size_t receivers_ = 0;
    std::vector<Waiter> waiters_;
};

}  // namespace detail

template <typename T>
class BroadcastReceiver;

// A sending end; copies are further senders. Subscribers see the channel
// closed once every sender is gone and they have read what was kept.
template <typename T>
class BroadcastSender {
public:
    explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {}
    BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
        if (state_) state_->add_sender();
    }
    BroadcastSender(BroadcastSender&& other) noexcept = default;
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BroadcastSender() {
        if (state_) state_->remove_sender();
    }

    // Never waits; without subscribers the item is handed back and dropped.
    std::expected<void, pipeline::Item<T>> send(pipeline::Item<T> item) const {
        return state_->send(std::move(item));
    }

    // A new subscriber that sees only items sent from now on.
    BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(state_); }

    std::size_t receiver_count() const { return state_->receiver_count(); }

private:
    std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <typename T>
class BroadcastReceiver {
public:
    using Received = std::expected<pipeline::Item<T>, BroadcastRecvError>;

    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state)
        : state_(std::move(state)), next_(state_->subscribe()) {}
    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : state_(std::move(other.state_)), next_(other.next_) {}
    BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() {
        if (state_) state_->unsubscribe(next_);
    }

    // Suspends the calling coroutine until an item, a lag or the close.
    boost::asio::awaitable<Received> recv() { return state_->recv(next_); }

    // Nothing when no item is waiting and the channel is open.
    std::optional<Received> try_recv() { return state_->try_recv(next_); }

private:
    std::shared_ptr<detail::BroadcastState<T>> state_;
    std::uint64_t next_;
};

// A channel keeping at most `capacity` items (above 0); its first sender.
template <typename T>
BroadcastSender<T> make_broadcast_channel(std::size_t capacity) {
    return BroadcastSender<T>(std::make_shared<detail::BroadcastState<T>>(capacity));
}

}  // namespace vorlex::nds
