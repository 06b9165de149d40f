#include "vorlex/startup/run_pipeline_graph.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "pipeline/graphviz.hpp"
#include "pipeline/named_thread.hpp"
#include "vorlex/core/node_failures.hpp"
#include "vorlex/metrics/metrics_exporter.hpp"
#include "stop_signals.hpp"

namespace vorlex {

namespace {

// Sets the exporter's done flag however the assembly is left.
class DoneOnExit {
public:
    explicit DoneOnExit(std::shared_ptr<std::atomic<bool>> done) : done_(std::move(done)) {}
    DoneOnExit(const DoneOnExit&) = delete;
    DoneOnExit& operator=(const DoneOnExit&) = delete;
    ~DoneOnExit() { done_->exchange(true); }

private:
    std::shared_ptr<std::atomic<bool>> done_;
};

// Writes the wired graph to `path` before anything starts. Only a file that
// cannot be created fails the run; write errors lose text silently.
std::expected<void, VorlexError> dump_graph(const pipeline::ConnectedSource& source,
                                            const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(general_error_from(std::error_code(errno, std::generic_category())));
    (void)pipeline::write_graphviz(source, fd);
    ::close(fd);
    return {};
}

}  // namespace

std::expected<CompletedRun, VorlexError> run_pipeline_graph(const ConfigInfo& config,
                                                            ThreadScope& scope,
                                                            const GraphAssembler& assemble) {
    auto [registration_sender, registration_receiver] = make_unbounded_channel<MetricRegistration>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    DoneOnExit stop_exporter(done);
    auto exporter = spawn_scoped_named_thread(
        scope, "epics", [done, &config, receiver = std::move(registration_receiver)] {
            epics_metrics_loop(done, config, receiver);
        });
    if (!exporter) return std::unexpected(exporter.error());

    std::vector<RegistrationSender> senders;
    senders.push_back(std::move(registration_sender));
    RunLosses losses;
    auto source = assemble(config, std::make_shared<MetricsRegistry>(std::move(senders)), losses);
    if (!source) return std::unexpected(source.error());

    if (config.dump_graph) {
        if (auto dumped = dump_graph(*source, *config.dump_graph); !dumped) {
            return std::unexpected(dumped.error());
        }
    }

    clear_node_failures();
    install_stop_signal_handlers();
    auto running = pipeline::start_pipeline(std::move(*source), pipeline::kThreadStackSize);
    if (!running) return std::unexpected(from_pipeline_error(running.error()));

    bool stop_requested = false;
    while (running->is_running()) {
        if (!stop_requested && stop_signal_received()) {
            running->control().request_stop();
            stop_requested = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto source_result = running->control().result();
    // Taking the graph down: the source is joined, then every node thread below it.
    running = std::unexpected(pipeline::PipelineError::shutdown());

    CompletedRun completed;
    if (!source_result && !stop_requested) {
        completed.source_failure = from_pipeline_error(source_result.error());
    }
    // A source that ended because a node below it failed names that cause.
    const bool source_shut_down =
        !completed.source_failure || completed.source_failure->kind() == VorlexErrorKind::VorlexShuttingDown;
    if (auto node_failure = first_node_failure(); node_failure && source_shut_down) {
        completed.source_failure = std::move(node_failure);
    }
    // Every writer has been joined: the tallies are final.
    completed.lost_frames = losses.summary();
    return completed;
}

}  // namespace vorlex
