#include "pipeline/runtime.hpp"

#include <atomic>
#include <cassert>

namespace pipeline {

namespace {
std::atomic<Runtime*> current_runtime{nullptr};
}

Runtime::Runtime(std::size_t worker_threads) : pool_(worker_threads) {
    Runtime* expected = nullptr;
    [[maybe_unused]] bool first = current_runtime.compare_exchange_strong(expected, this);
    assert(first && "only one Runtime may exist at a time");
}

Runtime::~Runtime() {
    // Tasks still pending are abandoned, as the process is ending.
    pool_.stop();
    pool_.join();
    current_runtime.store(nullptr);
}

Runtime& Runtime::current() {
    Runtime* runtime = current_runtime.load();
    assert(runtime != nullptr && "no Runtime is alive");
    return *runtime;
}

bool Runtime::on_worker_thread() noexcept {
    Runtime* runtime = current_runtime.load();
    return runtime != nullptr && runtime->pool_.get_executor().running_in_this_thread();
}

}  // namespace pipeline
