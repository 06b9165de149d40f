#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include <functional>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pipeline::detail {

// The one coroutine that may be suspended on a channel end, woken by the
// other end. The owner's mutex guards it.
class AsyncWaitSlot {
public:
    // Resumes the parked coroutine on its own executor.
    using Handler = std::move_only_function<void()>;

    // Suspends the calling coroutine until `ready()` holds under `mutex`.
    // Checking and parking happen under one lock, so no wake-up is lost.
    template <typename Ready>
    boost::asio::awaitable<void> wait(std::mutex& mutex, Ready ready) {
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
            [this, &mutex, &ready](auto handler) {
                std::unique_lock lock(mutex);
                if (ready()) {
                    lock.unlock();
                    boost::asio::post(std::move(handler));
                    return;
                }
                waiting_.emplace([handler = std::move(handler)]() mutable {
                    auto executor = boost::asio::get_associated_executor(handler);
                    boost::asio::post(executor, std::move(handler));
                });
            },
            boost::asio::use_awaitable);
    }

    // Takes the parked coroutine, if any; call under the owner's mutex and
    // resume it after unlocking.
    std::optional<Handler> take() noexcept { return std::exchange(waiting_, std::nullopt); }

    static void resume(std::optional<Handler> handler) {
        if (handler) (*handler)();
    }

private:
    std::optional<Handler> waiting_;
};

}  // namespace pipeline::detail
