#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "pipeline/detail/async_wait.hpp"

namespace pipeline {

namespace detail {

template <typename T>
struct OneShotState {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    AsyncWaitSlot waiter;
};

}  // namespace detail

// The sending end of a channel that carries at most one value to a waiting
// coroutine. Released without sending, it tells the receiver so.
template <typename T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~OneShotSender() { close(); }

    // Hands the value over; gives it back when the receiver is gone.
    std::expected<void, T> send(T value) && {
        auto state = std::move(state_);
        std::unique_lock lock(state->mutex);
        state->sender_alive = false;
        if (!state->receiver_alive) return std::unexpected(std::move(value));
        state->value.emplace(std::move(value));
        auto parked = state->waiter.take();
        lock.unlock();
        detail::AsyncWaitSlot::resume(std::move(parked));
        return {};
    }

private:
    void close() {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        state_->sender_alive = false;
        auto parked = state_->waiter.take();
        lock.unlock();
        detail::AsyncWaitSlot::resume(std::move(parked));
        state_.reset();
    }

    std::shared_ptr<detail::OneShotState<T>> state_;
};

// The receiving end, awaited by one coroutine.
template <typename T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~OneShotReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
    }

    // The value, or nullopt when the sender was released without sending.
    boost::asio::awaitable<std::optional<T>> receive() {
        auto& state = *state_;
        co_await state.waiter.wait(state.mutex, [&state] { return !state.sender_alive; });
        std::lock_guard lock(state.mutex);
        co_return std::exchange(state.value, std::nullopt);
    }

private:
    std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace pipeline
