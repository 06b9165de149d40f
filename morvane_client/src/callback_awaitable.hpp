#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morvane_client {

// Awaits an operation that reports once through a callback on a thread of
// its own (gRPC's callback threads): `start(callback)` begins it, and the
// result is handed back to the awaiting coroutine on its own executor, so
// that no gRPC thread ever runs coroutine code and no runtime worker blocks.
// When the awaiting operation is cancelled, `cancel` is called; the
// operation must then still report, through the same callback.
template <typename Result, typename Start>
boost::asio::awaitable<Result> await_callback(Start start, std::function<void()> cancel = {}) {
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
        [start = std::move(start), cancel = std::move(cancel)](auto handler) mutable {
            using Handler = decltype(handler);
            // Tracked: the runtime stays up until the result is handed back.
            auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                                boost::asio::execution::outstanding_work.tracked);
            auto cancellation = boost::asio::get_associated_cancellation_slot(handler);
            if (cancel && cancellation.is_connected()) {
                cancellation.assign([cancel](boost::asio::cancellation_type) { cancel(); });
            }
            auto slot = std::make_shared<std::optional<Handler>>(std::move(handler));
            start([slot, executor](Result result) {
                boost::asio::post(executor, [slot, result = std::move(result)]() mutable {
                    Handler completion = std::move(**slot);
                    slot->reset();
                    // The operation is over: a later cancellation must not reach it.
                    auto cancellation = boost::asio::get_associated_cancellation_slot(completion);
                    if (cancellation.is_connected()) cancellation.clear();
                    std::move(completion)(std::move(result));
                });
            });
        },
        boost::asio::use_awaitable);
}

}  // namespace morvane_client
