/*
 * Runs the TCP side of the NDS1 server. bind opens a listening socket on every IPv4 address, with
 * the acceptor on a strand of a two-thread pool that client sessions also run on. start_nds_server
 * spawns accept_loop, which gives each accepted socket its own coroutine and a sequential id, and
 * refuses sockets once kMaxConnections are active; an atomic counter shared with the client tasks
 * tracks that number. When the pipeline input queue ends, close stops the acceptor and the server
 * returns a shutdown error.
 */
#include "vorlex/nds/server.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "command_loop.hpp"
#include "vorlex/core/output.hpp"
#include "vorlex/nds/connection.hpp"

namespace vorlex::nds {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::size_t kNdsThreads = 2;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

std::string endpoint_text(const tcp::endpoint& endpoint) {
    return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

// Serves one client until its command loop ends.
asio::awaitable<void> nds_client_task(std::shared_ptr<NdsSharedBuffer> shared, tcp::socket socket, std::uint64_t id,
                                      std::shared_ptr<std::atomic<std::size_t>> active) {
    {
        // The connection lives in its own scope so it is destroyed before the counter drops; a
        // closing session stays counted until then.
        NdsConnection connection(std::move(socket), std::move(shared), id);
        connection.log(fmt::format("New connection from {}", endpoint_text(connection.peer())));
        (void)co_await nds_connection_loop(connection);
        connection.log("Closing");
    }
    --*active;
}

}  // namespace

asio::thread_pool::executor_type nds_executor() {
    // Function-local static: created on the first call and shared by the acceptor and every
    // client.
    static asio::thread_pool pool(kNdsThreads);
    return pool.get_executor();
}

NdsListener::NdsListener(tcp::acceptor acceptor, std::string address_text)
    : acceptor_(std::move(acceptor)), address_text_(std::move(address_text)) {}

std::expected<std::shared_ptr<NdsListener>, std::string> NdsListener::bind(std::uint16_t port) {
    write_line("attempting to start nds server");
    tcp::acceptor acceptor(asio::make_strand(nds_executor()));
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
    boost::system::error_code error;
    // Each step runs only if the previous one succeeded, so the first error is the one reported.
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    tcp::endpoint bound;
    // The bound endpoint, not the requested one, is shown, so a port of 0 appears as the port the
    // system chose.
    if (!error) bound = acceptor.local_endpoint(error);
    if (error) {
        write_line(fmt::format("conv_err got error: {}", error.message()));
        return std::unexpected(fmt::format("NDS1 server cannot listen on 0.0.0.0:{}: {}", port, error.message()));
    }
    return std::make_shared<NdsListener>(std::move(acceptor), endpoint_text(bound));
}

asio::awaitable<void> NdsListener::accept_loop(std::shared_ptr<NdsSharedBuffer> shared) {
    // Keeps the listener alive while this coroutine runs, whatever happens to the caller's
    // pointer.
    auto self = shared_from_this();
    std::uint64_t next_id = 0;
    bool failing = false;
    for (;;) {
        if (!acceptor_.is_open()) co_return;
        auto accepted = co_await acceptor_.async_accept(nds_executor(), asio::as_tuple(asio::use_awaitable));
        const boost::system::error_code error = std::get<0>(accepted);
        tcp::socket socket = std::move(std::get<1>(accepted));
        // An accept ended by close() returns here instead of being logged and retried as a
        // failure.
        if (!acceptor_.is_open()) co_return;
        if (error) {
            // Logged once per run of failures; retried without spinning.
            if (!failing) write_line(fmt::format("NDS1 accept failed: {}; retrying", error.message()));
            failing = true;
            asio::steady_timer pause(co_await asio::this_coro::executor, kAcceptRetry);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        failing = false;
        // Ids advance for refused sockets too, so session ids in the log can have gaps.
        const std::uint64_t id = next_id++;
        // Read before the increment below; client tasks decrement the count as their sessions end.
        if (active_->load() >= kMaxConnections) {
            boost::system::error_code ignored;
            write_line(fmt::format("nds {}: New connection from {} refused: {} connections are open", id,
                                   endpoint_text(socket.remote_endpoint(ignored)), kMaxConnections));
            socket.close(ignored);
            continue;
        }
        ++*active_;
        asio::co_spawn(nds_executor(), nds_client_task(shared, std::move(socket), id, active_), asio::detached);
    }
}

void NdsListener::close() {
    // Posted to the acceptor's strand, so the close is ordered with the accept loop's use of the
    // acceptor.
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
    });
}

asio::awaitable<std::expected<void, pipeline::PipelineError>> start_nds_server(
    pipeline::QueueReceiver<pipeline::Unit>& input, pipeline::QueueDepth depth, std::shared_ptr<NdsSharedBuffer> shared,
    std::shared_ptr<NdsListener> listener) {
    write_line(fmt::format("NDS1 Listening on {}", listener->address_text()));
    asio::co_spawn(listener->acceptor_executor(), listener->accept_loop(std::move(shared)), asio::detached);
    for (;;) {
        // The items carry nothing the server uses; draining the queue tracks its depth, and its
        // end stops the server.
        auto item = co_await input.recv();
        if (!item) break;
        depth.set(input.len());
    }
    listener->close();
    // Always ends with a shutdown error once input ends.
    co_return std::unexpected(pipeline::PipelineError::shutdown());
}

}  // namespace vorlex::nds
