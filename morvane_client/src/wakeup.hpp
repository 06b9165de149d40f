#pragma once

#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace morvane_client {

// Wakes the reader of an endpoint stream map from any thread. A wake that
// comes while nobody waits is kept (one at most), so none is lost.
struct Wakeup {
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    // The channel exists from the first read on, on the reader's executor.
    Channel& channel(const boost::asio::any_io_executor& executor) {
        std::lock_guard lock(mutex);
        if (!signal) signal.emplace(executor, 1);
        return *signal;
    }

    void wake() {
        std::lock_guard lock(mutex);
        if (signal) signal->try_send(boost::system::error_code());
    }

    std::mutex mutex;
    std::optional<Channel> signal;
};

}  // namespace morvane_client
