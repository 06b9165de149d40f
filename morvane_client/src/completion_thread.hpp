#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <grpcpp/channel.h>
#include <grpcpp/completion_queue.h>

namespace morvane_client {

// A gRPC completion queue served by a thread of its own, for the waits that
// gRPC offers only there (a channel's state changes). Serving the queue is
// also what drives a connecting channel, which nothing else polls before
// its first call. Started on first use; lives for the whole process.
class CompletionThread {
public:
    static CompletionThread& instance();

    // Calls `done` on the completion thread once the channel's state is no
    // longer `last` (true) or `deadline` has passed (false).
    void notify_on_state_change(grpc::Channel& channel, grpc_connectivity_state last,
                                std::chrono::system_clock::time_point deadline, std::function<void(bool)> done);

    ~CompletionThread();

private:
    CompletionThread();
    void serve();

    grpc::CompletionQueue queue_;
    std::thread thread_;
};

}  // namespace morvane_client
