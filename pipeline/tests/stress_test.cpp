/*
 * Runs a long stream of numbered items through a graph that alternates Thread and Async stages
 * (t1, a1, a2, t2) and fans out to one Thread sink and one Async sink, then checks that both sinks
 * saw every value exactly once and in order. The graph is wired from the sinks upward: each
 * connect_node receives inputs that are already wired. It then runs under start_pipeline. The test
 * waits in two phases, because leaving the running handle's scope joins only the Thread nodes and
 * the Async sink may still be working.
 */
#include <atomic>

#include "test_support.hpp"

namespace {

using namespace pipeline;
using test::Number;
using test::number;

using Done = std::expected<void, PipelineError>;
using NumberResult = std::expected<Item<Number>, PipelineError>;
using Accumulated = std::expected<std::optional<Item<Number>>, PipelineError>;

#if defined(__SANITIZE_THREAD__)
// The item count is smaller under ThreadSanitizer, where each item costs far more.
constexpr int kItems = 20000;
#else
constexpr int kItems = 200000;
#endif

// Builds a list of one or two inputs; a null second input is left out, so the list has one entry.
template <typename T>
std::vector<InputPtr<T>> list_of(InputPtr<T> a, InputPtr<T> b = nullptr) {
    std::vector<InputPtr<T>> list;
    list.push_back(std::move(a));
    if (b) list.push_back(std::move(b));
    return list;
}

// Every item passes Thread and Async stages alternately and reaches two
// sinks, one of each mode: none is lost, duplicated or reordered.
TEST(Stress, ManyItemsThroughThreadAndAsyncStagesArriveComplete) {
    std::vector<int> thread_seen;
    std::vector<int> async_seen;
    thread_seen.reserve(kItems);
    async_seen.reserve(kItems);
    // The Async sink sets this once it sees the last value. Delivery is in order, so that value
    // can only arrive after all the others.
    std::atomic<bool> async_done{false};
    // Its token is moved into the Async sink's closure, so ended() turns true only once that
    // closure has been destroyed.
    test::TaskWatch async_task;

    auto thread_sink = ThreadSink<Number>::create("thread_sink", [&](Item<Number> item) -> Done {
        thread_seen.push_back(item->value);
        return {};
    });
    auto async_sink = AsyncSink<Number>::create("async_sink", [&, token = std::move(async_task.token)](Item<Number> item) -> Awaitable<Done> {
        async_seen.push_back(item->value);
        // With kItems = 200000, the flag is set on value 199999.
        if (item->value == kItems - 1) async_done = true;
        co_return Done{};
    });
    // t2 passes each item on unchanged to both sinks in list order.
    auto last = connect_node(ThreadNode<Number, Number>::create(
                                 "t2", [](Item<Number> item) -> NumberResult { return item; }),
                             list_of(std::move(thread_sink), std::move(async_sink)));
    ASSERT_TRUE(last);
    // An accumulator whose body returns every item never holds anything back, so it behaves as a
    // pass-through.
    auto accumulate = connect_node(
        AsyncAccumulator<Number, Number>::create(
            "a2", [](Item<Number> item) -> Awaitable<Accumulated> { co_return item; }),
        list_of(std::move(*last)));
    ASSERT_TRUE(accumulate);
    // a1 builds a new Number with the same value, so each item's identity changes here while its
    // value does not.
    auto async_node = connect_node(
        AsyncNode<Number, Number>::create(
            "a1", [](Item<Number> item) -> Awaitable<NumberResult> { co_return number(item->value); }),
        list_of(std::move(*accumulate)));
    ASSERT_TRUE(async_node);
    auto first = connect_node(ThreadNode<Number, Number>::create(
                                  "t1", [](Item<Number> item) -> NumberResult { return item; }),
                              list_of(std::move(*async_node)));
    ASSERT_TRUE(first);
    auto source = ThreadSource<Number>::create(
        "numbers", [](std::vector<QueueSender<Number>> outputs, StopFlag) -> Done {
            for (int i = 0; i < kItems; ++i) {
                if (!outputs[0].send(number(i))) return std::unexpected(PipelineError::shutdown());
            }
            return {};
        });
    auto graph = connect_source(std::move(source), list_of(std::move(*first)));
    ASSERT_TRUE(graph);

    test::StdoutCapture out;
    {
        auto running = start_pipeline(std::move(*graph), kThreadStackSize);
        ASSERT_TRUE(running);
        // The pipeline stops running once the source has returned and every stage has drained its
        // input.
        ASSERT_TRUE(test::eventually([&] { return !running->is_running(); }));
    }  // joins every Thread node: the thread sink has everything
    // The Async sink can still be finishing after the Thread nodes are joined; both its last item
    // and the end of its task are awaited before its vector is read.
    ASSERT_TRUE(test::eventually([&] { return async_done.load() && async_task.ended(); }));
    (void)out.take();

    ASSERT_EQ(thread_seen.size(), static_cast<std::size_t>(kItems));
    ASSERT_EQ(async_seen.size(), static_cast<std::size_t>(kItems));
    // Index i must hold value i in both sinks, which checks order as well as count.
    for (int i = 0; i < kItems; ++i) {
        ASSERT_EQ(thread_seen[i], i);
        ASSERT_EQ(async_seen[i], i);
    }
}

}  // namespace
