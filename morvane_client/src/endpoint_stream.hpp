#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <grpcpp/support/status.h>

#include <arrow_flight/flight.pb.h>
#include <arrow_flight/stream_reader.hpp>

#include "morvane_client/client.hpp"
#include "morvane_client/endpoint.hpp"
#include "morvane_client/protocol.hpp"
#include "wakeup.hpp"

namespace morvane_client {

class DoGetCall;

// One endpoint's record batches. Started by its first poll: finds a
// connection (the requesting one, or its locations in turn), redeems the
// ticket with DoGet and reads the reply with at most one read outstanding,
// the next read asked for only when the reader takes a message.
class EndpointStream : public std::enable_shared_from_this<EndpointStream> {
public:
    struct Pending {};
    struct Ended {};
    using Poll = std::variant<Pending, BatchItem, Ended>;

    EndpointStream(Client requesting, Endpoint endpoint, std::shared_ptr<Wakeup> wakeup);

    // The reader's look at the stream; one call at a time, from its task.
    Poll poll(const boost::asio::any_io_executor& executor);
    // Stops the stream: the connection search gives up, the call is cancelled.
    void cancel();

    // From the DoGet call, on gRPC's threads.
    void message_arrived(arrow::flight::protocol::FlightData message);
    void call_done(const grpc::Status& status);

private:
    static boost::asio::awaitable<void> connect_and_call(std::shared_ptr<EndpointStream> self);
    void fail(ClientError error);
    void start_call(const Client& client);
    BatchItem end_with(ClientError error);

    const Client requesting_;
    const Endpoint endpoint_;
    const std::shared_ptr<Wakeup> wakeup_;
    const std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);

    // The reader's own state.
    boost::asio::any_io_executor executor_;  // the reader's, from the first poll
    bool started_ = false;
    bool ended_ = false;
    arrow_flight::IpcStreamReader ipc_;

    std::mutex mutex_;  // guards what the gRPC threads hand over
    std::optional<arrow::flight::protocol::FlightData> arrived_;
    std::optional<ClientError> failure_;
    bool finished_ = false;  // nothing more will arrive
    std::shared_ptr<DoGetCall> call_;
};

}  // namespace morvane_client
