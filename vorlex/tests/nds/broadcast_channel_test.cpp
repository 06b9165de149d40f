// The NDS broadcast channel: what each subscriber sees, lag counts, the close,
// when payloads are released, and many coroutine subscribers on a pool of
// threads against a sending thread (run under ThreadSanitizer too).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "vorlex/nds/broadcast_channel.hpp"

namespace vorlex::nds {
namespace {

using namespace std::chrono_literals;

// Wraps a value as a shared const payload, whose lifetime the tests watch through weak_ptr.
pipeline::Item<int> item(int value) { return std::make_shared<const int>(value); }

// The values a subscriber can take without waiting; a lag shows as -missed.
std::vector<int> drain(BroadcastReceiver<int>& receiver) {
    // try_recv yields nothing when no item is waiting; otherwise it yields an item or an error.
    // Closed ends the drain, and a lag is recorded as minus the number missed, so {-7, 7, ...}
    // means 7 items were lost before 7.
    std::vector<int> seen;
    while (auto received = receiver.try_recv()) {
        if (!*received) {
            if (received->error().kind == BroadcastRecvError::Kind::Closed) break;
            seen.push_back(-static_cast<int>(received->error().missed));
            continue;
        }
        // Unwraps the optional, the expected and the payload pointer.
        seen.push_back(***received);
    }
    return seen;
}

TEST(BroadcastChannel, SubscriberSeesOnlyLaterItemsInOrder) {
    auto sender = make_broadcast_channel<int>(4);
    // A subscriber sees only what is sent after it subscribes.
    auto early = sender.subscribe();
    ASSERT_TRUE(sender.send(item(1)));
    auto late = sender.subscribe();
    ASSERT_TRUE(sender.send(item(2)));
    ASSERT_TRUE(sender.send(item(3)));
    EXPECT_EQ(drain(early), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(drain(late), (std::vector<int>{2, 3}));
}

TEST(BroadcastChannel, SendWithoutSubscribersFailsAndDropsTheItem) {
    auto sender = make_broadcast_channel<int>(4);
    auto payload = item(7);
    std::weak_ptr<const int> watch = payload;
    // With no subscriber the send fails, and the expired watch shows the channel kept no reference
    // to the payload.
    EXPECT_FALSE(sender.send(std::move(payload)).has_value());
    EXPECT_TRUE(watch.expired());
    {
        auto gone = sender.subscribe();
    }
    // A subscriber that has already been destroyed does not count.
    EXPECT_FALSE(sender.send(item(8)));
}

TEST(BroadcastChannel, LaggedSubscriberLearnsTheExactCountAndGoesOnWithTheOldestKept) {
    struct Case {
        std::size_t capacity;
        int sent;
        std::vector<int> seen;
    };
    // The oldest kept items are the last capacity sent: capacity 4 with 11 sent keeps 7 to 10 and
    // reports 11 - 4 = 7 missed; capacity 1 with 3 sent keeps 2 and reports 2.
    const std::vector<Case> cases{
        {4, 4, {0, 1, 2, 3}},
        {4, 5, {-1, 1, 2, 3, 4}},
        {4, 11, {-7, 7, 8, 9, 10}},
        {2, 3, {-1, 1, 2}},
        {1, 3, {-2, 2}},
    };
    for (const auto& c : cases) {
        auto sender = make_broadcast_channel<int>(c.capacity);
        auto receiver = sender.subscribe();
        for (int i = 0; i < c.sent; ++i) ASSERT_TRUE(sender.send(item(i)));
        EXPECT_EQ(drain(receiver), c.seen) << "capacity " << c.capacity << ", sent " << c.sent;
    }
}

TEST(BroadcastChannel, ClosedOnlyAfterEverySenderIsGoneAndEverythingIsRead) {
    auto sender = make_broadcast_channel<int>(4);
    auto receiver = sender.subscribe();
    {
        // A copy is another sender, so dropping it leaves the channel open.
        auto second = sender;
        ASSERT_TRUE(second.send(item(1)));
    }
    EXPECT_EQ(drain(receiver), (std::vector<int>{1}));
    // No result at all means open but empty, which differs from a Closed error.
    EXPECT_FALSE(receiver.try_recv().has_value());  // open, nothing waiting
    ASSERT_TRUE(sender.send(item(2)));
    { auto last = std::move(sender); }
    // With every sender gone, the item already queued is still delivered before Closed.
    auto first = receiver.try_recv();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(***first, 2);
    auto closed = receiver.try_recv();
    ASSERT_TRUE(closed && !*closed);
    EXPECT_EQ(closed->error().text(), "channel closed");
    EXPECT_EQ((BroadcastRecvError{BroadcastRecvError::Kind::Lagged, 3}.text()), "channel lagged by 3");
}

TEST(BroadcastChannel, PayloadIsReleasedOnceEverySubscriberHasReadIt) {
    auto sender = make_broadcast_channel<int>(4);
    auto a = sender.subscribe();
    auto b = sender.subscribe();
    auto payload = item(1);
    std::weak_ptr<const int> watch = payload;
    ASSERT_TRUE(sender.send(std::move(payload)));
    { auto read = a.try_recv(); }
    EXPECT_FALSE(watch.expired());  // b has yet to read it
    { auto read = b.try_recv(); }
    EXPECT_TRUE(watch.expired());
}

TEST(BroadcastChannel, PayloadIsReleasedWhenTheLastUnreadSubscriberLeaves) {
    auto sender = make_broadcast_channel<int>(4);
    auto reader = sender.subscribe();
    auto payload = item(1);
    std::weak_ptr<const int> watch = payload;
    {
        auto leaver = sender.subscribe();
        ASSERT_TRUE(sender.send(std::move(payload)));
        { auto read = reader.try_recv(); }
        EXPECT_FALSE(watch.expired());
    }
    // The leaving subscriber gives up its unread hold, so the payload is freed.
    EXPECT_TRUE(watch.expired());
}

TEST(BroadcastChannel, OverwrittenPayloadIsReleased) {
    // With capacity 2, the third send overwrites the slot holding 0 and frees it even though it
    // was never read.
    auto sender = make_broadcast_channel<int>(2);
    auto receiver = sender.subscribe();
    auto payload = item(0);
    std::weak_ptr<const int> watch = payload;
    ASSERT_TRUE(sender.send(std::move(payload)));
    ASSERT_TRUE(sender.send(item(1)));
    EXPECT_FALSE(watch.expired());
    ASSERT_TRUE(sender.send(item(2)));
    EXPECT_TRUE(watch.expired());
}

// Counts what one coroutine subscriber receives until the close; every item
// carries its own sequence number, so order and gaps can be checked.
struct Tally {
    // Atomic because coroutines on pool threads write while the test thread polls.
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> missed{0};
    std::atomic<bool> in_order{true};
    std::atomic<bool> closed{false};
};

// Owns its receiver by value; items are sent in increasing order, so any value not above the last
// one marks an ordering fault.
boost::asio::awaitable<void> count_until_closed(BroadcastReceiver<int> receiver, Tally& tally) {
    int last = -1;
    for (;;) {
        auto received = co_await receiver.recv();
        if (!received) {
            if (received.error().kind == BroadcastRecvError::Kind::Closed) break;
            tally.missed += received.error().missed;
            continue;
        }
        if (**received <= last) tally.in_order = false;
        last = **received;
        ++tally.received;
    }
    tally.closed = true;
}

// Eight subscribers join before any send, so each must account for every item as received or
// missed. The producer thread moves the only sender into a local at the end, so leaving the lambda
// closes the channel. With pace set it sleeps 1 ms after every 16 items.
void run_subscribers(std::size_t capacity, int items, bool pace) {
    boost::asio::thread_pool pool(4);
    auto sender = make_broadcast_channel<int>(capacity);
    std::vector<std::unique_ptr<Tally>> tallies;
    for (int i = 0; i < 8; ++i) {
        tallies.push_back(std::make_unique<Tally>());
        boost::asio::co_spawn(pool, count_until_closed(sender.subscribe(), *tallies.back()),
                              boost::asio::detached);
    }
    std::thread producer([&sender, items, pace] {
        for (int i = 0; i < items; ++i) {
            ASSERT_TRUE(sender.send(item(i)));
            if (pace && i % 16 == 15) std::this_thread::sleep_for(1ms);
        }
        auto last = std::move(sender);
    });
    producer.join();
    // A 60 s deadline turns a stuck subscriber into a failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (auto& tally : tallies) {
        while (!tally->closed && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(tally->closed);
        EXPECT_TRUE(tally->in_order);
        EXPECT_EQ(tally->received + tally->missed, static_cast<std::uint64_t>(items));
    }
    pool.join();
}

TEST(BroadcastChannel, CoroutineSubscribersOnAPoolSeeEveryItemOrItsLag) {
    run_subscribers(4, 20000, false);
}

TEST(BroadcastChannel, SubscribersThatKeepUpMissNothing) {
    // A capacity above the number of items: nobody can lag.
    boost::asio::thread_pool pool(4);
    // 512 slots exceed the 500 items sent, so no subscriber can lag.
    auto sender = make_broadcast_channel<int>(512);
    std::vector<std::unique_ptr<Tally>> tallies;
    for (int i = 0; i < 6; ++i) {
        tallies.push_back(std::make_unique<Tally>());
        boost::asio::co_spawn(pool, count_until_closed(sender.subscribe(), *tallies.back()),
                              boost::asio::detached);
    }
    // The sender moved into the lambda is destroyed with the thread's callable, which closes the
    // channel.
    std::thread producer([sender = std::move(sender)]() mutable {
        for (int i = 0; i < 500; ++i) ASSERT_TRUE(sender.send(item(i)));
    });
    producer.join();
    // Once the pool is joined, every coroutine has seen the close, so the tallies are final
    // without polling.
    pool.join();
    for (auto& tally : tallies) {
        EXPECT_TRUE(tally->closed);
        EXPECT_EQ(tally->received, 500U);
        EXPECT_EQ(tally->missed, 0U);
        EXPECT_TRUE(tally->in_order);
    }
}

TEST(BroadcastChannel, SubscribersComingAndGoingWhileItemsFlow) {
    auto sender = make_broadcast_channel<int>(4);
    auto keeper = sender.subscribe();  // sends never fail
    std::atomic<bool> stop{false};
    // Subscribes and drops subscribers on the first channel in a loop, racing the run on a
    // separate channel and then the 2000 sends below.
    std::thread churn([&] {
        while (!stop) {
            auto passing = sender.subscribe();
            (void)passing.try_recv();
        }
    });
    run_subscribers(4, 5000, true);
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(sender.send(item(i)));
    stop = true;
    churn.join();
}

}  // namespace
}  // namespace vorlex::nds
