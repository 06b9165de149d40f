#include "morvane_client/client.hpp"

#include <grpcpp/client_context.h>

#include "callback_awaitable.hpp"
#include "connection.hpp"
#include "morvane_client/endpoint_stream_map.hpp"
#include "morvane_client/server_address.hpp"

namespace morvane_client {

namespace asio = boost::asio;
namespace flight = arrow::flight::protocol;

namespace {

// What one GetFlightInfo call needs until gRPC reports it done.
struct FlightInfoCall {
    grpc::ClientContext context;
    flight::FlightDescriptor descriptor;
    flight::FlightInfo info;
};

std::vector<Endpoint> endpoints_of(const flight::FlightInfo& info) {
    std::vector<Endpoint> endpoints;
    endpoints.reserve(static_cast<std::size_t>(info.endpoint_size()));
    for (const flight::FlightEndpoint& source : info.endpoint()) {
        Endpoint endpoint;
        if (source.has_ticket()) endpoint.ticket = source.ticket().ticket();
        for (const flight::Location& location : source.location()) endpoint.locations.push_back(location.uri());
        endpoints.push_back(std::move(endpoint));
    }
    return endpoints;
}

}  // namespace

asio::awaitable<std::expected<Client, ClientError>> Client::connect(std::optional<std::string> address,
                                                                   std::shared_ptr<const std::atomic<bool>> cancelled) {
    // Worked out before the co_await: g++ 12 destroys temporaries of a
    // conditional inside a co_await expression twice.
    std::string rewritten = rewrite_grpc_scheme(address.value_or(default_server_url()));
    co_return co_await connect_address(std::move(rewritten), std::move(cancelled));
}

asio::awaitable<std::expected<EndpointStreamMap, ClientError>> Client::get_stream(Request request) const {
    auto command = request_to_command(request);
    if (!command) co_return std::unexpected(command.error());
    auto call = std::make_unique<FlightInfoCall>();
    call->descriptor.set_type(flight::FlightDescriptor::CMD);
    call->descriptor.set_cmd(std::move(*command));
    call->context.set_wait_for_ready(true);
    call->context.set_deadline(std::chrono::system_clock::now() + kFlightInfoDeadline);
    // `call` lives in this frame until the answer is in: nothing that holds
    // the channel may be released on a gRPC thread. A cancelled wait cancels
    // the call, which then reports CANCELLED.
    grpc::ClientContext* context = &call->context;
    const grpc::Status status = co_await await_callback<grpc::Status>(
        [&](auto done) {
            connection_->stub->async()->GetFlightInfo(&call->context, &call->descriptor, &call->info,
                                                      [done](grpc::Status result) { done(std::move(result)); });
        },
        [context] { context->TryCancel(); });
    if (!status.ok()) {
        co_return std::unexpected(
            ClientError::flight_status(static_cast<int>(status.error_code()), status.error_message()));
    }
    co_return stream_endpoints(*this, endpoints_of(call->info));
}

}  // namespace morvane_client
