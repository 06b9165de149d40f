#pragma once

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "pipeline/detail/async_wait.hpp"
#include "pipeline/runtime.hpp"

namespace pipeline {

// Items travel as shared immutable values: a node with n outputs sends n
// references to one value, never a copy.
template <typename T>
using Item = std::shared_ptr<const T>;

enum class QueueKind : std::uint8_t { Unbounded, Bounded, Broadcast };

// The number of items still waiting in a queue when its node last took one
// out. Copies share one counter; only the queue's receiving node writes it.
class QueueDepth {
public:
    QueueDepth() : value_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

    void set(std::uint64_t value) const noexcept { value_->store(value, std::memory_order_relaxed); }
    std::uint64_t get() const noexcept { return value_->load(std::memory_order_relaxed); }
    bool same_counter(const QueueDepth& other) const noexcept { return value_ == other.value_; }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> value_;
};

// How a node builds its input queue. `size` is read for Bounded only (and
// must be above 0); a Broadcast queue always holds one item.
struct QueueSpec {
    QueueKind kind = QueueKind::Unbounded;
    std::size_t size = 0;
    std::optional<QueueDepth> depth;

    static QueueSpec unbounded() { return {}; }
    static QueueSpec bounded(std::size_t size) { return {QueueKind::Bounded, size, std::nullopt}; }
    static QueueSpec broadcast() { return {QueueKind::Broadcast, 1, std::nullopt}; }
    QueueSpec with_depth(QueueDepth counter) && {
        depth = std::move(counter);
        return std::move(*this);
    }
};

namespace detail {

// The shared state of one queue: many senders, one receiver, which may
// either block an operating-system thread or suspend a coroutine.
template <typename T>
class QueueState {
public:
    QueueState(QueueKind kind, std::size_t capacity) : kind_(kind), capacity_(capacity) {}

    QueueKind kind() const noexcept { return kind_; }

    std::expected<void, Item<T>> send(Item<T> item) {
        std::unique_lock lock(mutex_);
        if (kind_ == QueueKind::Broadcast) return send_broadcast(std::move(item), lock);
        if (kind_ == QueueKind::Bounded) {
            while (receiver_alive_ && items_.size() >= capacity_) {
                refuse_blocking_on_runtime("send to a full bounded queue");
                ++blocked_senders_;
                room_.wait(lock);
                --blocked_senders_;
            }
        }
        if (!receiver_alive_) return std::unexpected(std::move(item));
        items_.push_back(std::move(item));
        wake_receiver(lock);
        return {};
    }

    std::optional<Item<T>> recv_blocking() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (auto item = take()) return item;
            if (senders_ == 0) return std::nullopt;
            refuse_blocking_on_runtime("blocking receive");
            receiver_blocked_ = true;
            arrived_.wait(lock);
            receiver_blocked_ = false;
        }
    }

    boost::asio::awaitable<std::optional<Item<T>>> recv() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (auto item = take()) co_return item;
                if (senders_ == 0) co_return std::nullopt;
            }
            co_await waiter_.wait(mutex_, [this] { return has_unread() || senders_ == 0; });
        }
    }

    std::uint64_t len() {
        std::lock_guard lock(mutex_);
        return kind_ == QueueKind::Broadcast ? sent_count_ - read_position_ : items_.size();
    }

    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }

    void remove_sender() {
        std::unique_lock lock(mutex_);
        assert(senders_ > 0);
        if (--senders_ == 0) wake_receiver(lock);
    }

    void remove_receiver() {
        std::deque<Item<T>> dropped;
        Item<T> dropped_held;
        {
            std::lock_guard lock(mutex_);
            receiver_alive_ = false;
            dropped.swap(items_);
            dropped_held = std::move(held_);
        }
        room_.notify_all();
    }

private:
    std::expected<void, Item<T>> send_broadcast(Item<T> item, std::unique_lock<std::mutex>& lock) {
        if (!receiver_alive_) return {};  // accepted and released, as a broadcast does
        Item<T> overwritten = std::exchange(held_, std::move(item));
        ++sent_count_;
        wake_receiver(lock);
        return {};
    }

    bool has_unread() const noexcept {
        return kind_ == QueueKind::Broadcast ? sent_count_ > read_position_ : !items_.empty();
    }

    // Takes the next item under the lock; a broadcast receiver that fell
    // behind skips straight to the one item held.
    std::optional<Item<T>> take() {
        if (kind_ == QueueKind::Broadcast) {
            if (sent_count_ == read_position_) return std::nullopt;
            read_position_ = sent_count_;
            return std::move(held_);
        }
        if (items_.empty()) return std::nullopt;
        Item<T> item = std::move(items_.front());
        items_.pop_front();
        if (blocked_senders_ > 0) room_.notify_one();
        return item;
    }

    // Called with the lock held; releases it.
    void wake_receiver(std::unique_lock<std::mutex>& lock) {
        bool blocked = receiver_blocked_;
        auto parked = waiter_.take();
        lock.unlock();
        if (blocked) arrived_.notify_one();
        AsyncWaitSlot::resume(std::move(parked));
    }

    static void refuse_blocking_on_runtime(const char* what) {
        if (Runtime::on_worker_thread()) {
            throw std::logic_error(std::string(what) + " would block a runtime worker");
        }
    }

    const QueueKind kind_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::deque<Item<T>> items_;
    Item<T> held_;                      // Broadcast: the one item held
    std::uint64_t sent_count_ = 0;      // Broadcast: items ever sent
    std::uint64_t read_position_ = 0;   // Broadcast: sequence of the next item expected
    std::size_t senders_ = 1;
    bool receiver_alive_ = true;
    bool receiver_blocked_ = false;
    std::size_t blocked_senders_ = 0;
    std::condition_variable arrived_;
    std::condition_variable room_;
    AsyncWaitSlot waiter_;
};

}  // namespace detail

// The sending end of one queue; each copy is one more sender. The queue
// closes for its receiver when the last sender is released.
template <typename T>
class QueueSender {
public:
    explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
    QueueSender(const QueueSender& other) : state_(other.state_) {
        if (state_) state_->add_sender();
    }
    QueueSender(QueueSender&& other) noexcept = default;
    QueueSender& operator=(QueueSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~QueueSender() {
        if (state_) state_->remove_sender();
    }

    // Never waits except on a full Bounded queue. When the receiver is gone
    // the item comes back (a Broadcast queue releases it and reports success).
    std::expected<void, Item<T>> send(Item<T> item) const { return state_->send(std::move(item)); }

    QueueKind kind() const noexcept { return state_->kind(); }

private:
    std::shared_ptr<detail::QueueState<T>> state_;
};

// The one receiving end of a queue. Releasing it makes later sends fail and
// releases the items still waiting.
template <typename T>
class QueueReceiver {
public:
    explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
    QueueReceiver(QueueReceiver&&) noexcept = default;
    QueueReceiver& operator=(QueueReceiver other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    QueueReceiver(const QueueReceiver&) = delete;
    QueueReceiver& operator=(const QueueReceiver&) = delete;
    ~QueueReceiver() {
        if (state_) state_->remove_receiver();
    }

    // The next item, or nullopt once every sender is gone and all is drained.
    // Blocks the calling thread: for plain threads only, never a runtime worker.
    std::optional<Item<T>> recv_blocking() { return state_->recv_blocking(); }

    // As recv_blocking, but suspends the calling coroutine instead.
    boost::asio::awaitable<std::optional<Item<T>>> recv() { return state_->recv(); }

    // Items sent and not yet received.
    std::uint64_t len() const { return state_->len(); }

    QueueKind kind() const noexcept { return state_->kind(); }

private:
    std::shared_ptr<detail::QueueState<T>> state_;
};

template <typename T>
struct Queue {
    QueueSender<T> sender;
    QueueReceiver<T> receiver;
    QueueDepth depth;
};

// Creates a queue from its description. A Bounded size of 0 is a broken
// precondition of the caller.
template <typename T>
Queue<T> make_queue(QueueSpec spec = QueueSpec::unbounded()) {
    std::size_t capacity = spec.size;
    if (spec.kind == QueueKind::Bounded && capacity == 0) {
        throw std::invalid_argument("a bounded queue needs a size above 0");
    }
    if (spec.kind == QueueKind::Broadcast) capacity = 1;
    auto state = std::make_shared<detail::QueueState<T>>(spec.kind, capacity);
    return Queue<T>{QueueSender<T>(state), QueueReceiver<T>(state),
                    spec.depth ? std::move(*spec.depth) : QueueDepth()};
}

}  // namespace pipeline
