/*
 * Builds the pipeline nodes that split the input loop's mixed stream of data blocks and run-number
 * requests and that answer those requests. Two filters each pick out one kind of item and let the
 * other kind through as nothing. Two sinks answer requests: one stores 0 in every request's cell,
 * the other asks a run-number server. The server sink owns its server record, so back-off state
 * carries from one request to the next.
 */
#include "vorlex/input/run_number_nodes.hpp"

#include <optional>

#include "pipeline/async_nodes.hpp"

namespace vorlex::zuv_loop {

namespace {

// Result of a filter step: an error, an item to pass on, or nullopt when the item is not passed
// on.
template <typename T>
using Pass = std::expected<std::optional<pipeline::Item<T>>, pipeline::PipelineError>;

}  // namespace

pipeline::NodePtr<DataBlockOrRunNumber, input_loop::InputLoopOutput> make_raw_data_block_filter() {
    using Output = input_loop::InputLoopOutput;
    return pipeline::AsyncAccumulator<DataBlockOrRunNumber, Output>::create(
        "raw_data_block_filter",
        [](pipeline::Item<DataBlockOrRunNumber> item) -> pipeline::Awaitable<Pass<Output>> {
            // Only data blocks pass; run-number requests become nullopt here and are handled by
            // the other branch.
            if (const auto* block = item->data_block()) {
                co_return *block;
            }
            co_return std::nullopt;
        });
}

pipeline::NodePtr<DataBlockOrRunNumber, RunNumberParams> make_run_number_filter() {
    return pipeline::AsyncAccumulator<DataBlockOrRunNumber, RunNumberParams>::create(
        "run_number_filter",
        [](pipeline::Item<DataBlockOrRunNumber> item) -> pipeline::Awaitable<Pass<RunNumberParams>> {
            // Only run-number requests pass, forwarded as their parameters; data blocks become
            // nullopt.
            if (const auto* request = item->run_number()) {
                co_return *request;
            }
            co_return std::nullopt;
        });
}

pipeline::InputPtr<DataBlockOrRunNumber> make_run_number_sink() {
    return pipeline::AsyncSink<DataBlockOrRunNumber>::create(
        "run_number_sink",
        [](pipeline::Item<DataBlockOrRunNumber> item)
            -> pipeline::Awaitable<std::expected<void, pipeline::PipelineError>> {
            // Data blocks reaching this sink are dropped; only requests need an answer, which is
            // always 0 here.
            if (const auto* request = item->run_number()) {
                (*request)->run_number->store(0);
            }
            co_return std::expected<void, pipeline::PipelineError>{};
        });
}

pipeline::InputPtr<RunNumberParams> make_run_number_req(RunNumberServer server) {
    return pipeline::AsyncSink<RunNumberParams>::create(
        "run_number_req",
        [server = std::move(server)](pipeline::Item<RunNumberParams> request) mutable
            -> pipeline::Awaitable<std::expected<void, pipeline::PipelineError>> {
            co_await request_run_number(server, *request);
            co_return std::expected<void, pipeline::PipelineError>{};
        });
}

}  // namespace vorlex::zuv_loop
