#pragma once

// The NDS1 TCP server: the listening socket, bound while the graph is
// assembled, and the accept loop that gives every client a task of its own
// on the NDS executor.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "pipeline/error.hpp"
#include "pipeline/queue.hpp"
#include "pipeline/payload_type_name.hpp"
#include "vorlex/nds/shared_buffer.hpp"

namespace vorlex::nds {

// At most this many clients are served at once; a further one is accepted,
// logged and closed.
inline constexpr std::size_t kMaxConnections = 64;

// The NDS1 connections' own small pool of threads, so that streaming to
// clients never takes the graph's workers.
boost::asio::thread_pool::executor_type nds_executor();

class NdsListener : public std::enable_shared_from_this<NdsListener> {
public:
    // Listens on every IPv4 interface at `port`; prints "attempting to start
    // nds server", and on failure "conv_err got error: {}" and returns the
    // error's text.
    static std::expected<std::shared_ptr<NdsListener>, std::string> bind(std::uint16_t port);

    // "0.0.0.0:{port}" with the port actually bound.
    const std::string& address_text() const noexcept { return address_text_; }

    // Accepts until `close`; each connection runs `nds_client_task`.
    boost::asio::awaitable<void> accept_loop(std::shared_ptr<NdsSharedBuffer> shared);
    void close();
    boost::asio::any_io_executor acceptor_executor() { return acceptor_.get_executor(); }

    explicit NdsListener(boost::asio::ip::tcp::acceptor acceptor, std::string address_text);

private:
    boost::asio::ip::tcp::acceptor acceptor_;
    std::string address_text_;
    std::shared_ptr<std::atomic<std::size_t>> active_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// The body of the sink `nds_loop`: serves clients and counts the graph's
// items off its queue until the queue ends, then stops accepting; the
// connections already open go on.
boost::asio::awaitable<std::expected<void, pipeline::PipelineError>> start_nds_server(
    pipeline::QueueReceiver<pipeline::Unit>& input, pipeline::QueueDepth depth,
    std::shared_ptr<NdsSharedBuffer> shared, std::shared_ptr<NdsListener> listener);

}  // namespace vorlex::nds
