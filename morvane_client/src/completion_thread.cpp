#include "completion_thread.hpp"

#include <memory>

namespace morvane_client {

namespace {

// One pending wait; the queue's tag, owned by the queue until it completes.
struct Operation {
    std::function<void(bool)> done;
};

}  // namespace

CompletionThread& CompletionThread::instance() {
    static CompletionThread thread;
    return thread;
}

CompletionThread::CompletionThread() : thread_([this] { serve(); }) {}

CompletionThread::~CompletionThread() {
    // Waits end by their (short) deadlines, so the queue drains quickly.
    queue_.Shutdown();
    thread_.join();
}

void CompletionThread::notify_on_state_change(grpc::Channel& channel, grpc_connectivity_state last,
                                              std::chrono::system_clock::time_point deadline,
                                              std::function<void(bool)> done) {
    auto operation = std::make_unique<Operation>(Operation{std::move(done)});
    channel.NotifyOnStateChange(last, deadline, &queue_, operation.release());
}

void CompletionThread::serve() {
    void* tag = nullptr;
    bool ok = false;
    while (queue_.Next(&tag, &ok)) {
        std::unique_ptr<Operation> operation(static_cast<Operation*>(tag));
        operation->done(ok);
    }
}

}  // namespace morvane_client
