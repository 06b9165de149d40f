/*
 * Opens a gRPC channel of its own to a parsed server address and follows its connectivity state
 * until it is ready. It gives up on transient failure, shutdown, the overall deadline or
 * cancellation. Each wait is a state-change notification served by the completion thread and
 * awaited through await_callback. Every wait is capped at kStateWaitSlice, so a cancellation is
 * seen within one slice. Only a ready channel becomes a Client, with a Flight stub built on it.
 */
#include "connection.hpp"

#include <algorithm>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "callback_awaitable.hpp"
#include "completion_thread.hpp"
#include "morvane_client/server_address.hpp"

namespace morvane_client {

namespace {

namespace asio = boost::asio;

// The longest single wait for a state change: how soon a cancelled connect
// gives up.
constexpr std::chrono::milliseconds kStateWaitSlice{100};

ClientError transport_error() { return ClientError(ClientErrorKind::ErrorMorvaneConnection, "transport error"); }

std::shared_ptr<grpc::Channel> open_channel(const ServerTarget& target) {
    grpc::ChannelArguments arguments;
    // gRPC takes the limit as an int.
    arguments.SetMaxReceiveMessageSize(static_cast<int>(kMaxReceiveMessageBytes));
    // Each client has a connection of its own, as the service expects.
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return grpc::CreateCustomChannel(target.grpc_target(), grpc::InsecureChannelCredentials(), arguments);
}

}  // namespace

asio::awaitable<std::expected<Client, ClientError>> connect_address(std::string address,
                                                                     std::shared_ptr<const std::atomic<bool>> cancelled) {
    const auto target = parse_server_address(address);
    if (!target) co_return std::unexpected(target.error());
    auto channel = open_channel(*target);
    // The state changes are awaited on the completion thread, never on a worker.
    const auto deadline = std::chrono::system_clock::now() + kConnectDeadline;
    // GetState(true) asks an idle channel to start connecting; later reads pass false and only
    // observe the state.
    for (grpc_connectivity_state state = channel->GetState(true); state != GRPC_CHANNEL_READY;
         state = channel->GetState(false)) {
        // A single transient failure ends the attempt; nothing is retried.
        if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN ||
            std::chrono::system_clock::now() >= deadline || (cancelled && cancelled->load())) {
            co_return std::unexpected(transport_error());
        }
        // Each wait ends at the earlier of the overall deadline and now plus one slice. Its
        // true/false result is ignored, because the loop reads the state again either way.
        const auto slice_end = std::min(deadline, std::chrono::system_clock::now() + kStateWaitSlice);
        co_await await_callback<bool>([&](auto done) {
            CompletionThread::instance().notify_on_state_change(*channel, state, slice_end, std::move(done));
        });
    }
    // The connection keeps the channel alongside the stub made from it.
    auto connection = std::make_shared<Client::Connection>();
    connection->stub = arrow::flight::protocol::FlightService::NewStub(channel);
    connection->channel = std::move(channel);
    co_return Client(std::move(connection));
}

}  // namespace morvane_client
