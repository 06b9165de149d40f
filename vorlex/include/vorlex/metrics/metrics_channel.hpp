#pragma once
// An unbounded channel with any number of senders and receivers that a
// receiver polls: it tells an empty channel from one whose senders are all
// gone. Sends never block; a send after every receiver is gone fails.

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace vorlex {

enum class TryReceiveError { Empty, Disconnected };

namespace channel_detail {

template <typename T>
struct State {
    std::mutex mutex;
    std::deque<T> items;
    std::size_t senders = 0;
    std::size_t receivers = 0;
};

// Counts the live ends of one side: copies add one, destruction removes one.
template <typename T, bool IsSender>
class End {
public:
    explicit End(std::shared_ptr<State<T>> state) : state_(std::move(state)) { adjust(+1); }
    End(const End& other) : state_(other.state_) { adjust(+1); }
    End(End&& other) noexcept = default;
    End& operator=(End other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~End() { adjust(-1); }

protected:
    std::shared_ptr<State<T>> state_;

private:
    void adjust(int delta) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        std::size_t& count = IsSender ? state_->senders : state_->receivers;
        count = delta > 0 ? count + 1 : count - 1;
        // Nobody can take the items any more: release them now.
        if (!IsSender && count == 0) state_->items.clear();
    }
};

}  // namespace channel_detail

template <typename T>
class ChannelSender : public channel_detail::End<T, true> {
public:
    using channel_detail::End<T, true>::End;

    // False, dropping the item, when no receiver is left.
    bool send(T item) {
        std::lock_guard lock(this->state_->mutex);
        if (this->state_->receivers == 0) return false;
        this->state_->items.push_back(std::move(item));
        return true;
    }
};

template <typename T>
class ChannelReceiver : public channel_detail::End<T, false> {
public:
    using channel_detail::End<T, false>::End;

    // The oldest item; `Empty` while senders remain, `Disconnected` once
    // every sender is gone and every item has been taken.
    std::expected<T, TryReceiveError> try_receive() {
        std::lock_guard lock(this->state_->mutex);
        auto& items = this->state_->items;
        if (!items.empty()) {
            T item = std::move(items.front());
            items.pop_front();
            return item;
        }
        return std::unexpected(this->state_->senders == 0 ? TryReceiveError::Disconnected
                                                          : TryReceiveError::Empty);
    }
};

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_unbounded_channel() {
    auto state = std::make_shared<channel_detail::State<T>>();
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace vorlex
