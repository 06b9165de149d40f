// Items per second through three-stage chains of Thread and of Async nodes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "pipeline/pipeline.hpp"

namespace {

using namespace pipeline;

// Payload sent through every chain; the source fills `value` with the item's index.
struct Block {
    std::int64_t value = 0;
};

}  // namespace

// Gives Block the payload name that the node templates' ports report.
template <>
struct pipeline::PayloadTypeName<Block> {
    static constexpr std::string_view value = "bench::Block";
};

namespace {

using Done = std::expected<void, PipelineError>;
using BlockResult = std::expected<Item<Block>, PipelineError>;

// Items per iteration: the sink must see exactly this many, and throughput is iterations times
// this, e.g. 5 iterations report 500000 items.
constexpr std::int64_t kItemsPerRun = 100000;

// Sends indices 0 to kItemsPerRun - 1 to its first output only; a refused send ends the source
// with a shutdown error, not a silent early finish.
SourcePtr<Block> counting_source() {
    return ThreadSource<Block>::create(
        "source", [](std::vector<QueueSender<Block>> outputs, StopFlag) -> Done {
            for (std::int64_t i = 0; i < kItemsPerRun; ++i) {
                if (!outputs[0].send(std::make_shared<const Block>(Block{i}))) {
                    return std::unexpected(PipelineError::shutdown());
                }
            }
            return {};
        });
}

// Each pass connects a new node whose only output is the current tail, so after three passes the
// returned input is the first stage and the sink is reached last. The first connect error is
// returned at once.
template <typename Node>
std::expected<InputPtr<Block>, PipelineError> chain(InputPtr<Block> tail, Node make_node) {
    for (int stage = 0; stage < 3; ++stage) {
        std::vector<InputPtr<Block>> below;
        below.push_back(std::move(tail));
        auto wired = connect_node(make_node(stage), std::move(below));
        if (!wired) return wired;
        tail = std::move(*wired);
    }
    return tail;
}

// Runs one graph to its end and waits until the sink has seen every item.
void run_graph(benchmark::State& state, bool async) {
    // Atomic because the sink body increments it on another thread while this thread resets and
    // reads it.
    std::atomic<std::int64_t> received{0};
    for (auto _ : state) {
        received = 0;
        // The body captures `received` by reference; the graph is released within this iteration,
        // before the count is read.
        auto sink = ThreadSink<Block>::create("sink", [&](Item<Block>) -> Done {
            received.fetch_add(1, std::memory_order_relaxed);
            return {};
        });
        auto head = async ? chain(std::move(sink),
                                  [](int stage) {
                                      return AsyncNode<Block, Block>::create(
                                          "async" + std::to_string(stage),
                                          [](Item<Block> item) -> Awaitable<BlockResult> {
                                              co_return item;
                                          });
                                  })
                          : chain(std::move(sink), [](int stage) {
                                return ThreadNode<Block, Block>::create(
                                    "thread" + std::to_string(stage),
                                    [](Item<Block> item) -> BlockResult { return item; });
                            });
        std::vector<InputPtr<Block>> below;
        below.push_back(std::move(*head));
        auto graph = connect_source(counting_source(), std::move(below));
        auto running = start_pipeline(std::move(*graph), kThreadStackSize);
        // Releasing the graph joins the Thread nodes, the sink included.
        running = std::unexpected(PipelineError::shutdown());
        // A shortfall marks the run as failed instead of reporting its throughput.
        if (received.load() != kItemsPerRun) state.SkipWithError("items lost");
    }
    state.SetItemsProcessed(state.iterations() * kItemsPerRun);
}

void BM_ThreadChain(benchmark::State& state) { run_graph(state, false); }
void BM_AsyncChain(benchmark::State& state) { run_graph(state, true); }

// Real time is measured because the work runs on pipeline threads and tasks, not on the
// benchmark's own thread.
BENCHMARK(BM_ThreadChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsyncChain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Created before any benchmark runs and kept for all of main, so the Async nodes' `spawn_task`
    // finds a current runtime.
    Runtime runtime(4);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
