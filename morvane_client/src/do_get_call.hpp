#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <grpcpp/client_context.h>
#include <grpcpp/support/client_callback.h>

#include <arrow_flight/flight.grpc.pb.h>

#include "connection.hpp"

namespace morvane_client {

class EndpointStream;

// A DoGet call on gRPC's callback API. It reads one message at a time and
// asks for the next only through `read_next`; a hold keeps the call open
// between reads. It keeps itself alive until gRPC reports it done.
class DoGetCall : public grpc::ClientReadReactor<arrow::flight::protocol::FlightData> {
public:
    // `executor` is where the call is finally released: never on a gRPC
    // thread, where dropping the last handle on a channel breaks gRPC. The
    // call counts as work of that executor's runtime until then, so the
    // runtime outlives it.
    static std::shared_ptr<DoGetCall> create(Client client, std::string ticket, std::shared_ptr<EndpointStream> stream,
                                             boost::asio::any_io_executor executor);
    // Only through `create`, which gives the call its own reference.
    DoGetCall(Client client, std::string ticket, std::shared_ptr<EndpointStream> stream,
              boost::asio::any_io_executor executor);

    void start();
    void read_next();
    void cancel();

    void OnReadDone(bool ok) override;
    void OnDone(const grpc::Status& status) override;

private:
    const Client client_;  // keeps the connection open
    grpc::ClientContext context_;
    arrow::flight::protocol::Ticket ticket_;
    arrow::flight::protocol::FlightData message_;
    std::shared_ptr<EndpointStream> stream_;
    std::shared_ptr<DoGetCall> self_;
    boost::asio::any_io_executor executor_;

    std::mutex mutex_;
    bool holding_ = false;
    bool read_pending_ = false;
    bool cancelled_ = false;
};

}  // namespace morvane_client
