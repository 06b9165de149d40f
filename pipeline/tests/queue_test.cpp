#include <atomic>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "test_support.hpp"

namespace {

using pipeline::make_queue;
using pipeline::QueueSpec;
using test::Number;
using test::number;

TEST(Queue, DeliversInOrderThenClosedOnceEverySenderIsGone) {
    auto queue = make_queue<Number>();
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(queue.sender.send(number(i)));
    {
        auto dropped = std::move(queue.sender);
    }
    EXPECT_EQ(queue.receiver.len(), 3u);
    EXPECT_EQ((*queue.receiver.recv_blocking())->value, 1);
    EXPECT_EQ((*queue.receiver.recv_blocking())->value, 2);
    EXPECT_EQ((*queue.receiver.recv_blocking())->value, 3);
    EXPECT_EQ(queue.receiver.len(), 0u);
    EXPECT_FALSE(queue.receiver.recv_blocking().has_value());
}

TEST(Queue, StaysOpenWhileAnySenderRemains) {
    auto queue = make_queue<Number>();
    auto second = queue.sender;
    {
        auto dropped = std::move(queue.sender);
    }
    ASSERT_TRUE(second.send(number(7)));
    EXPECT_EQ((*queue.receiver.recv_blocking())->value, 7);
    std::thread closer([sender = std::move(second)]() mutable { auto last = std::move(sender); });
    EXPECT_FALSE(queue.receiver.recv_blocking().has_value());
    closer.join();
}

TEST(Queue, SendAfterTheReceiverIsGoneHandsTheItemBackExceptBroadcast) {
    for (auto spec : {QueueSpec::unbounded(), QueueSpec::bounded(2), QueueSpec::broadcast()}) {
        auto queue = make_queue<Number>(spec);
        {
            auto gone = std::move(queue.receiver);
        }
        auto item = number(5);
        auto sent = queue.sender.send(item);
        if (spec.kind == pipeline::QueueKind::Broadcast) {
            EXPECT_TRUE(sent.has_value());
            EXPECT_EQ(item.use_count(), 1);  // released, not kept
        } else {
            ASSERT_FALSE(sent.has_value());
            EXPECT_EQ(sent.error(), item);
        }
    }
}

TEST(Queue, BoundedOfSizeZeroIsRefused) {
    EXPECT_THROW(make_queue<Number>(QueueSpec::bounded(0)), std::invalid_argument);
}

TEST(Queue, BoundedSendWaitsForRoom) {
    auto queue = make_queue<Number>(QueueSpec::bounded(1));
    ASSERT_TRUE(queue.sender.send(number(1)));
    std::atomic<bool> second_sent{false};
    std::thread sender([&] {
        ASSERT_TRUE(queue.sender.send(number(2)));
        second_sent = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(second_sent);
    EXPECT_EQ((*queue.receiver.recv_blocking())->value, 1);
    sender.join();
    EXPECT_TRUE(second_sent);
    EXPECT_EQ((*queue.receiver.recv_blocking())->value, 2);
}

TEST(Queue, BoundedSendWaitingWhenTheReceiverGoesGetsItsItemBack) {
    auto queue = make_queue<Number>(QueueSpec::bounded(1));
    ASSERT_TRUE(queue.sender.send(number(1)));
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        EXPECT_FALSE(queue.sender.send(number(2)).has_value());
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        auto gone = std::move(queue.receiver);
    }
    sender.join();
    EXPECT_TRUE(returned);
}

TEST(Queue, BroadcastHoldsOneItemWhateverTheSize) {
    auto queue = make_queue<Number>(QueueSpec{pipeline::QueueKind::Broadcast, 5, std::nullopt});
    ASSERT_TRUE(queue.sender.send(number(1)));
    ASSERT_TRUE(queue.sender.send(number(2)));
    EXPECT_EQ(queue.receiver.len(), 2u);
    EXPECT_EQ((*queue.receiver.recv_blocking())->value, 2);
    EXPECT_EQ(queue.receiver.len(), 0u);
    {
        auto dropped = std::move(queue.sender);
    }
    EXPECT_FALSE(queue.receiver.recv_blocking().has_value());
}

TEST(Queue, OneItemSentToThreeQueuesIsOneValue) {
    auto a = make_queue<Number>(), b = make_queue<Number>(), c = make_queue<Number>();
    std::weak_ptr<const Number> watch;
    {
        auto item = number(9);
        watch = item;
        for (auto* queue : {&a, &b, &c}) ASSERT_TRUE(queue->sender.send(item));
    }
    auto from_a = *a.receiver.recv_blocking();
    auto from_b = *b.receiver.recv_blocking();
    EXPECT_EQ(from_a, from_b);
    from_a.reset();
    from_b.reset();
    EXPECT_FALSE(watch.expired());
    (void)c.receiver.recv_blocking();
    EXPECT_TRUE(watch.expired());
}

TEST(Queue, ASpecDepthCounterIsTheQueuesCounter) {
    pipeline::QueueDepth mine;
    auto queue = make_queue<Number>(QueueSpec::unbounded().with_depth(mine));
    EXPECT_TRUE(queue.depth.same_counter(mine));
    EXPECT_FALSE(make_queue<Number>().depth.same_counter(mine));
    EXPECT_EQ(make_queue<Number>().depth.get(), 0u);
}

// A coroutine receives what a plain thread sends, then the close.
TEST(Queue, CoroutineReceivesFromAThreadInOrder) {
    auto queue = make_queue<Number>();
    auto received = boost::asio::co_spawn(
        pipeline::Runtime::current().executor(),
        [&receiver = queue.receiver]() -> boost::asio::awaitable<std::vector<int>> {
            std::vector<int> values;
            while (auto item = co_await receiver.recv()) values.push_back((*item)->value);
            co_return values;
        },
        boost::asio::use_future);
    std::thread sender([sender = std::move(queue.sender)] {
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(sender.send(number(i)));
    });
    sender.join();
    auto values = received.get();
    ASSERT_EQ(values.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(values[i], i);
}

// A blocking receive would stall a runtime worker: the task ends instead.
TEST(Queue, BlockingReceiveOnARuntimeWorkerIsRefused) {
    auto queue = make_queue<Number>();
    auto attempt = boost::asio::co_spawn(
        pipeline::Runtime::current().executor(),
        [&receiver = queue.receiver]() -> boost::asio::awaitable<void> {
            (void)receiver.recv_blocking();
            co_return;
        },
        boost::asio::use_future);
    EXPECT_THROW(attempt.get(), std::logic_error);
}

}  // namespace
