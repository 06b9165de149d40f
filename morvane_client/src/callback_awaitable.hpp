#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morvane_client {

// Awaits an operation that reports once through a callback on a thread of
// its own (gRPC's callback threads): `start(callback)` begins it, and the
// result is handed back to the awaiting coroutine on its own executor, so
// that no gRPC thread ever runs coroutine code and no runtime worker blocks.
template <typename Result, typename Start>
boost::asio::awaitable<Result> await_callback(Start start) {
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
        [start = std::move(start)](auto handler) mutable {
            using Handler = decltype(handler);
            auto executor = boost::asio::get_associated_executor(handler);
            auto slot = std::make_shared<std::optional<Handler>>(std::move(handler));
            start([slot, executor](Result result) {
                boost::asio::post(executor, [slot, result = std::move(result)]() mutable {
                    Handler completion = std::move(**slot);
                    slot->reset();
                    std::move(completion)(std::move(result));
                });
            });
        },
        boost::asio::use_awaitable);
}

}  // namespace morvane_client
