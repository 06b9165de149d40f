/*
 * Builds the input stage of the pipeline, choosing by the prefix of the configured source between
 * a front-end graph and a streaming graph. In the front-end graph a thread source runs the input
 * loop and feeds every item it emits to two branches: a filter that passes data blocks to the
 * caller's consumers, and a branch that answers run-number requests. The run-number branch either
 * asks the configured server or, with no server configured, answers every request with 0. Each
 * build step returns a pipeline error instead of a graph, and the first failure ends the build.
 */
#include "vorlex/input/input_stage.hpp"

#include <string_view>

#include "pipeline/thread_nodes.hpp"
#include "pipeline/wiring.hpp"
#include "vorlex/input/input_loop.hpp"
#include "vorlex/input/run_number_nodes.hpp"
#include "vorlex/streaming/streaming_stage.hpp"

namespace vorlex {

namespace {

using zuv_loop::DataBlockOrRunNumber;
using BuildResult = std::expected<pipeline::ConnectedSource, pipeline::PipelineError>;

constexpr std::string_view kFrontEndScheme = "mbuf://";
constexpr std::string_view kStreamingScheme = "grpc://";

// Where the requests go: the run-number server's client, or the sink that
// answers 0 when no server is configured.
std::expected<pipeline::InputPtr<DataBlockOrRunNumber>, pipeline::PipelineError> run_number_branch(
    const ConfigInfo& config) {
    // With no server string the requests still need an answer, so they go to the sink, which
    // stores 0 in each request's cell.
    if (!config.run_number_server) {
        return zuv_loop::make_run_number_sink();
    }
    // A malformed server string fails the whole build here, with the parse error's text carried in
    // a general pipeline error.
    auto server = parse_run_number_server(*config.run_number_server);
    if (!server) {
        return std::unexpected(pipeline::PipelineError::general(std::string(to_string(server.error()))));
    }
    std::vector<pipeline::InputPtr<zuv_loop::RunNumberParams>> requests;
    requests.push_back(zuv_loop::make_run_number_req(std::move(*server)));
    return pipeline::connect_node(zuv_loop::make_run_number_filter(), std::move(requests));
}

BuildResult build_front_end_stage(const ConfigInfo& config,
                                  std::vector<pipeline::InputPtr<input_loop::InputLoopOutput>> consumers,
                                  std::shared_ptr<MetricsRegistry> registry) {
    // The run-number branch is built first, so a bad server string fails before any consumer is
    // connected.
    auto run_numbers = run_number_branch(config);
    if (!run_numbers) {
        return std::unexpected(std::move(run_numbers.error()));
    }
    auto blocks = pipeline::connect_node(zuv_loop::make_raw_data_block_filter(), std::move(consumers));
    if (!blocks) {
        return std::unexpected(std::move(blocks.error()));
    }
    // The lambda copies the config and owns the registry, so both stay alive for as long as the
    // thread runs the input loop.
    auto source = pipeline::ThreadSource<DataBlockOrRunNumber>::create(
        "dq_input", [config, registry = std::move(registry)](
                        std::vector<pipeline::QueueSender<DataBlockOrRunNumber>> outputs,
                        pipeline::StopFlag stop) {
            return input_loop::input_loop(config, std::move(outputs), std::move(stop), registry);
        });
    std::vector<pipeline::InputPtr<DataBlockOrRunNumber>> outputs;
    outputs.push_back(std::move(*blocks));
    outputs.push_back(std::move(*run_numbers));
    return pipeline::connect_source(std::move(source), std::move(outputs));
}

}  // namespace

BuildResult build_input_stage(const ConfigInfo& config,
                              std::vector<pipeline::InputPtr<input_loop::InputLoopOutput>> consumers,
                              std::shared_ptr<MetricsRegistry> registry) {
    // Only the prefix is checked; the rest of the source string is left for the chosen builder to
    // read.
    if (config.source.starts_with(kFrontEndScheme)) {
        return build_front_end_stage(config, std::move(consumers), std::move(registry));
    }
    if (config.source.starts_with(kStreamingScheme)) {
        // No streaming node reports metrics: the registry goes here.
        registry.reset();
        // The streaming graph takes the same consumers but no run-number branch.
        return pelk_loop::build_morvane_source_graph(config, std::move(consumers));
    }
    return std::unexpected(
        pipeline::PipelineError::general("No valid source was found, could not build graph"));
}

}  // namespace vorlex
