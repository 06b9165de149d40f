/*
 * Drives one DoGet reply stream on gRPC's callback reactor for an EndpointStream. The call owns
 * itself through `self_` from `create` until `OnDone`. `start` issues the RPC with one read and a
 * hold. Each read that succeeds hands its message to the stream, and the next read begins only
 * when the stream calls `read_next`. The flags under `mutex_` decide whether `cancel` or
 * `OnReadDone` removes the hold, so it is removed once.
 */
#include "do_get_call.hpp"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include "endpoint_stream.hpp"

namespace morvane_client {

std::shared_ptr<DoGetCall> DoGetCall::create(Client client, std::string ticket, std::shared_ptr<EndpointStream> stream,
                                             boost::asio::any_io_executor executor) {
    auto call =
        std::make_shared<DoGetCall>(std::move(client), std::move(ticket), std::move(stream), std::move(executor));
    call->self_ = call;
    return call;
}

DoGetCall::DoGetCall(Client client, std::string ticket, std::shared_ptr<EndpointStream> stream,
                     boost::asio::any_io_executor executor)
    : client_(std::move(client)),
      stream_(std::move(stream)),
      executor_(boost::asio::prefer(std::move(executor), boost::asio::execution::outstanding_work.tracked)) {
    ticket_.set_ticket(std::move(ticket));
}

void DoGetCall::start() {
    client_.connection().stub->async()->DoGet(&context_, &ticket_, this);
    {
        std::lock_guard lock(mutex_);
        // Set before the first read starts, so its completion on a gRPC thread already sees them.
        holding_ = true;
        read_pending_ = true;
    }
    AddHold();
    StartRead(&message_);
    StartCall();
}

void DoGetCall::read_next() {
    {
        std::lock_guard lock(mutex_);
        // At most one read is outstanding, and none starts after the hold is gone or after a
        // cancel.
        if (!holding_ || read_pending_ || cancelled_) return;
        read_pending_ = true;
    }
    StartRead(&message_);
}

void DoGetCall::cancel() {
    context_.TryCancel();
    bool release = false;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // A pending read ends with the cancellation and releases the hold itself.
        release = holding_ && !read_pending_;
        if (release) holding_ = false;
    }
    if (release) RemoveHold();
}

void DoGetCall::OnReadDone(bool ok) {
    bool release = false;
    if (ok) {
        {
            std::lock_guard lock(mutex_);
            read_pending_ = false;
            // Cancelled while this read was under way: no read follows it.
            release = cancelled_ && holding_;
            if (release) holding_ = false;
        }
        if (release) {
            RemoveHold();
            return;
        }
        // Handed over before the reader can ask for the next read into `message_`.
        auto message = std::move(message_);
        message_.Clear();
        stream_->message_arrived(std::move(message));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        read_pending_ = false;
        // A failed read ends the stream: no read follows it, so the hold goes.
        release = holding_;
        holding_ = false;
    }
    if (release) RemoveHold();
}

void DoGetCall::OnDone(const grpc::Status& status) {
    stream_->call_done(status);
    // The lambda owns the last references and drops them when it runs on `executor_`, not on this
    // gRPC thread.
    boost::asio::post(executor_, [self = std::move(self_), stream = std::move(stream_)] {});
}

}  // namespace morvane_client
