#include "vorlex/run_pipeline_graph.hpp"

#include <atomic>
#include <memory>

namespace vorlex {

namespace {

// Sets the exporter's done flag however the assembly is left.
class DoneOnExit {
public:
    explicit DoneOnExit(std::shared_ptr<std::atomic<bool>> done) : done_(std::move(done)) {}
    DoneOnExit(const DoneOnExit&) = delete;
    DoneOnExit& operator=(const DoneOnExit&) = delete;
    ~DoneOnExit() {
        done_->exchange(true);
        done_->notify_all();
    }

private:
    std::shared_ptr<std::atomic<bool>> done_;
};

}  // namespace

std::expected<void, VorlexError> run_pipeline_graph(const ConfigInfo& /*config*/,
                                                    ThreadScope& scope) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Until the exporter and the graph exist, "epics" only waits for the done flag.
    auto started = spawn_scoped_named_thread(scope, "epics", [done] { done->wait(false); });
    if (!started) {
        done->store(true);
        return std::unexpected(started.error());
    }
    DoneOnExit stop_exporter(done);
    return {};
}

}  // namespace vorlex
