/*
 * Turns one endpoint into a pull-based sequence of record batches. The first `poll` spawns
 * `connect_and_call` on the reader's executor, which picks a client; `start_call` then creates and
 * starts a DoGetCall. gRPC threads hand back one message or the final status through
 * `message_arrived` and `call_done` under `mutex_`, each followed by a wakeup. Later polls take
 * what was handed back, ask for the next read and decode through `ipc_`. `cancelled_` is shared
 * with the connection attempts, so `cancel` also reaches a search still in progress.
 */
#include "endpoint_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "connection.hpp"
#include "do_get_call.hpp"
#include "morvane_client/log.hpp"
#include "morvane_client/server_address.hpp"

namespace morvane_client {

namespace {

constexpr std::string_view kTarget = "morvane::stream";
// Arrow Flight's location for "the connection the ticket came from".
constexpr std::string_view kReuseConnection = "arrow-flight-reuse-connection://";

}  // namespace

EndpointStream::EndpointStream(Client requesting, Endpoint endpoint, std::shared_ptr<Wakeup> wakeup)
    : requesting_(std::move(requesting)), endpoint_(std::move(endpoint)), wakeup_(std::move(wakeup)) {}

EndpointStream::Poll EndpointStream::poll(const boost::asio::any_io_executor& executor) {
    if (ended_) return Ended{};
    if (!started_) {
        started_ = true;
        executor_ = executor;
        boost::asio::co_spawn(executor, connect_and_call(shared_from_this()), boost::asio::detached);
        return Pending{};
    }
    std::optional<arrow::flight::protocol::FlightData> message;
    std::shared_ptr<DoGetCall> call;
    {
        std::lock_guard lock(mutex_);
        // A waiting message is taken before any failure or end, so a message that came before the
        // call finished is still delivered.
        if (arrived_) {
            message = std::move(arrived_);
            arrived_.reset();
            call = call_;
        } else if (failure_) {
            ended_ = true;
            return BatchItem(std::unexpected(std::move(*failure_)));
        } else if (finished_) {
            ended_ = true;
            return Ended{};
        } else {
            return Pending{};
        }
    }
    // The next message travels while this one is decoded.
    if (call) call->read_next();
    auto read = ipc_.read(message->data_header(), std::move(*message->mutable_data_body()));
    if (!read) return end_with(ClientError(ClientErrorKind::ErrorMorvaneFlight, read.error().text()));
    if (*read) return BatchItem(std::move(**read));
    // A message that yields no batch has already asked for the next read above, and that read's
    // arrival wakes the reader again.
    return Pending{};
}

// Cancels the DoGet call so no more reads run, and marks the stream ended so later polls return
// Ended.
BatchItem EndpointStream::end_with(ClientError error) {
    cancel();
    ended_ = true;
    return std::unexpected(std::move(error));
}

void EndpointStream::cancel() {
    cancelled_->store(true);
    std::shared_ptr<DoGetCall> call;
    {
        std::lock_guard lock(mutex_);
        call = call_;
    }
    // Called outside `mutex_`, so this lock is never held while the call takes its own mutex.
    if (call) call->cancel();
}

void EndpointStream::message_arrived(arrow::flight::protocol::FlightData message) {
    {
        std::lock_guard lock(mutex_);
        // One slot is enough: the next read starts only after `poll` has taken this message.
        arrived_ = std::move(message);
    }
    wakeup_->wake();
}

void EndpointStream::call_done(const grpc::Status& status) {
    {
        std::lock_guard lock(mutex_);
        // A non-OK status becomes the failure that poll reports in place of Ended.
        if (!status.ok()) {
            failure_ = ClientError::flight_status(static_cast<int>(status.error_code()), status.error_message());
        }
        finished_ = true;
    }
    wakeup_->wake();
}

void EndpointStream::fail(ClientError error) {
    {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
        finished_ = true;
    }
    wakeup_->wake();
}

void EndpointStream::start_call(const Client& client) {
    auto call = DoGetCall::create(client, *endpoint_.ticket, shared_from_this(), executor_);
    {
        std::lock_guard lock(mutex_);
        // Cancelled before the call was stored: it is never started.
        if (cancelled_->load()) return;
        call_ = call;
    }
    call->start();
    // A cancel that came while the call was being stored must reach it too.
    if (cancelled_->load()) call->cancel();
}

boost::asio::awaitable<void> EndpointStream::connect_and_call(std::shared_ptr<EndpointStream> self) {
    std::optional<Client> client;
    // No locations means the ticket is redeemed on the requesting connection.
    if (self->endpoint_.locations.empty()) {
        log(LogLevel::Info, kTarget, "Implied reuse of initial connection");
        client = self->requesting_;
    }
    for (const std::string& location : self->endpoint_.locations) {
        if (location.starts_with(kReuseConnection)) {
            log(LogLevel::Info, kTarget, "Explicit reuse of initial connection");
            client = self->requesting_;
            break;
        }
        log(LogLevel::Debug, kTarget, "try url {}", location);
        auto connected = co_await connect_address(rewrite_grpc_scheme(location), self->cancelled_);
        // A cancel during an attempt ends the search without reporting a failure.
        if (self->cancelled_->load()) co_return;
        if (connected) {
            log(LogLevel::Info, kTarget, "Connected to new endpoint");
            client = std::move(*connected);
            break;
        }
    }
    if (!client) {
        self->fail(ClientError(ClientErrorKind::ErrorMorvaneConnection,
                               "could not connect to an endpoint using any of its URIs"));
        co_return;
    }
    // The ticket is looked at only once a connection was found.
    if (!self->endpoint_.ticket) {
        self->fail(ClientError(ClientErrorKind::ErrorMorvaneFlight, "no flight ticket found"));
        co_return;
    }
    self->start_call(*client);
}

}  // namespace morvane_client
