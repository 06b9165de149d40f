// The TCP circuit against raw, and misbehaving, clients.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server.hpp"
#include "simple_pv_testing/raw_client.hpp"

namespace simple_pv {
namespace {

using namespace std::chrono_literals;
using simple_pv_testing::message;
using simple_pv_testing::name_payload;
using simple_pv_testing::RawClient;

// Runs a server's updates on their own thread, as its owner would.
class Runner {
public:
    // Members start in declaration order, so the atomics exist before the thread that writes them
    // starts, and the thread is stopped and joined before they are destroyed.
    explicit Runner(Server& server)
        : thread_([&server, this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto start = Clock::now();
                  server.update();
                  const auto took = Clock::now() - start;
                  // Only this thread writes longest_, so the separate load and store meet no other
                  // writer.
                  if (took > longest_.load()) longest_ = took;
                  // The circuit count is copied out here so the test thread reads it without
                  // touching the server.
                  circuits_ = server.circuit_count();
                  std::this_thread::sleep_for(2ms);
              }
          }) {}

    Clock::duration longest_update() const { return longest_; }
    // Polls every 5 ms; the final comparison still counts a value reached right at the deadline.
    bool wait_for_circuits(std::size_t count, std::chrono::milliseconds timeout) const {
        const auto deadline = Clock::now() + timeout;
        while (circuits_ != count && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        return circuits_ == count;
    }

private:
    std::atomic<Clock::duration> longest_{Clock::duration::zero()};
    std::atomic<std::size_t> circuits_{0};
    std::jthread thread_;
};

class CircuitTest : public ::testing::Test {
protected:
    std::unique_ptr<Server> start(CircuitLimits limits = {},
                                  std::size_t max_circuits = Server::kMaxCircuits) {
        // Each test gets a fresh free port; the optional must hold a server for the test to go on.
        auto server = Server::create("TST:", simple_pv_testing::free_port(), limits, max_circuits);
        EXPECT_TRUE(server.has_value());
        auto s = std::move(server.value());
        // Every test reads or monitors this one variable.
        s->add("_COUNT", &count_, Limits{100, -100, 100, -100}, false);
        return s;
    }

    // Connects and opens the channel; returns its SID.
    std::uint32_t open_channel(RawClient& client) {
        // VERSION goes first, then CREATE_CHAN with the client's channel id 5 in p1, 13 in p2 and
        // the zero-padded name as payload.
        client.send(message(ca::kVersion, 0, 13, 0, 0));
        client.send(message(ca::kCreateChannel, 0, 0, 5, 13, name_payload("TST:_COUNT")));
        const auto replies = client.receive(3);  // VERSION, ACCESS_RIGHTS, CREATE_CHAN
        EXPECT_EQ(replies.size(), 3u);
        // Returning 0 on a short reply makes callers' checks for a nonzero SID fail too.
        if (replies.size() != 3) return 0;
        EXPECT_EQ(replies[1].command, ca::kAccessRights);
        EXPECT_EQ(replies[2].command, ca::kCreateChannel);
        // The reply echoes the client's channel id; p2 holds the server's id used by later
        // requests.
        EXPECT_EQ(replies[2].p1, 5u);
        return replies[2].p2;
    }

    alignas(4) std::int32_t count_ = 1;
};

TEST_F(CircuitTest, AnswersEachRequestKind) {
    auto server = start();
    Runner runner(*server);
    RawClient client(server->tcp_port());
    const std::uint32_t sid = open_channel(client);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
        std::uint16_t command;
        std::uint32_t p1, p2;
        std::size_t payload_size;
    };
    // Sixteen zero bytes form the EVENT_ADD payload.
    const std::vector<std::uint8_t> event_mask(16, 0);
    // Each request expects exactly one reply with these fields. The cases run in order on one
    // circuit, so the cancel of subscription 11 follows its creation and the clear comes last. An
    // eight-byte name with no zero byte is refused like an unknown one, and a DBR_LONG read
    // returns its 4-byte value padded to 8 bytes.
    const Case cases[] = {
        {"unknown name", message(ca::kCreateChannel, 0, 0, 6, 13, name_payload("TST:_NO")),
         ca::kCreateChannelFailed, 6, 0, 0},
        {"unterminated name", message(ca::kCreateChannel, 0, 0, 7, 13, std::vector<std::uint8_t>(8, 'A')),
         ca::kCreateChannelFailed, 7, 0, 0},
        {"echo", message(ca::kEcho, 0, 0, 0, 0), ca::kEcho, 0, 0, 0},
        {"read", message(ca::kReadNotify, ca::kDbrLong, 1, sid, 99), ca::kReadNotify, ca::kNormal, 99, 8},
        {"read of unknown sid", message(ca::kReadNotify, ca::kDbrLong, 1, sid + 50, 98), ca::kReadNotify,
         ca::kGetFail, 98, 0},
        {"read of two elements", message(ca::kReadNotify, ca::kDbrLong, 2, sid, 97), ca::kReadNotify,
         ca::kBadCount, 97, 0},
        {"read of a short", message(ca::kReadNotify, 1, 1, sid, 96), ca::kReadNotify, ca::kBadType, 96, 0},
        {"numeric write", message(ca::kWriteNotify, ca::kDbrLong, 1, sid, 95, std::vector<std::uint8_t>(8)),
         ca::kWriteNotify, ca::kNoWriteAccess, 95, 0},
        {"subscription", message(ca::kEventAdd, ca::kDbrLong, 1, sid, 11, event_mask), ca::kEventAdd,
         ca::kNormal, 11, 8},
        {"cancel", message(ca::kEventCancel, ca::kDbrLong, 1, sid, 11), ca::kEventAdd, sid, 11, 0},
        {"clear", message(ca::kClearChannel, 0, 0, sid, 5), ca::kClearChannel, sid, 5, 0},
    };
    for (const Case& c : cases) {
        client.send(c.request);
        const auto replies = client.receive(1);
        ASSERT_EQ(replies.size(), 1u) << c.what;
        EXPECT_EQ(replies[0].command, c.command) << c.what;
        EXPECT_EQ(replies[0].p1, c.p1) << c.what;
        EXPECT_EQ(replies[0].p2, c.p2) << c.what;
        EXPECT_EQ(replies[0].payload.size(), c.payload_size) << c.what;
    }
    EXPECT_TRUE(client.receive(1, 50).empty());  // nothing unasked for
}

TEST_F(CircuitTest, AcceptsTheExtendedHeader) {
    auto server = start();
    Runner runner(*server);
    RawClient client(server->tcp_port());
    const std::uint32_t sid = open_channel(client);
    // READ_NOTIFY with payload size 0xFFFF and count 0, then the real sizes.
    auto request = message(ca::kReadNotify, ca::kDbrLong, 0, sid, 42);
    // Bytes 2 and 3 hold the 16-bit payload size; 0xFFFF there marks the extended header.
    request[2] = request[3] = 0xFF;
    // The eight appended bytes are a 32-bit payload size of 0 and a 32-bit count of 1, big-endian.
    request.insert(request.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    client.send(request);
    const auto replies = client.receive(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].p1, ca::kNormal);
    EXPECT_EQ(replies[0].p2, 42u);
}

TEST_F(CircuitTest, GarbageEndsTheCircuit) {
    auto server = start();
    Runner runner(*server);
    RawClient client(server->tcp_port());
    // Byte 2 is the high byte of the payload size, so 0x80 there makes it 0x8000, 32768 bytes,
    // which must end the circuit.
    auto oversized = message(ca::kWrite, 0, 1, 1, 1);
    oversized[2] = 0x80;  // a 32 KiB payload announced
    client.send(oversized);
    EXPECT_TRUE(client.closed_by_server(2000));
    // The server must also forget the circuit, not only close the socket.
    EXPECT_TRUE(runner.wait_for_circuits(0, 2000ms));
}

TEST_F(CircuitTest, ClientsThatLeaveAreForgotten) {
    auto server = start();
    Runner runner(*server);
    {
        RawClient first(server->tcp_port());
        RawClient second(server->tcp_port());
        EXPECT_TRUE(runner.wait_for_circuits(2, 2000ms));
    }
    // Leaving the block closes both sockets; the server must notice and drop both circuits.
    EXPECT_TRUE(runner.wait_for_circuits(0, 2000ms));
}

TEST_F(CircuitTest, AClientThatNeverReadsIsDroppedWithoutSlowingUpdates) {
    CircuitLimits limits;
    limits.stall_timeout = 300ms;
    auto server = start(limits);
    Runner runner(*server);
    // A 4096-byte receive buffer and a reader that never reads make the server's sends to this
    // client back up quickly.
    RawClient client(server->tcp_port(), 4096);
    const std::uint32_t sid = open_channel(client);
    // The subscription adds a monitor message for each change on top of the read replies.
    client.send(message(ca::kEventAdd, ca::kDbrLong, 1, sid, 1, std::vector<std::uint8_t>(16)));

    // Flood reads and never take a reply, while the value keeps changing.
    std::vector<std::uint8_t> burst;
    // 1024 READ_NOTIFY requests of 16 bytes each, 16384 bytes per burst.
    for (int i = 0; i < 1024; ++i) {
        const auto read = message(ca::kReadNotify, 34, 1, sid, static_cast<std::uint32_t>(i));
        burst.insert(burst.end(), read.begin(), read.end());
    }
    bool dropped = false;
    const auto deadline = Clock::now() + 10s;
    while (!dropped && Clock::now() < deadline) {
        // Changing the value on each pass keeps monitor updates queuing for the stalled client.
        std::atomic_ref(count_).fetch_add(1);
        // try_send never blocks, so the loop goes on once the server stops taking this client's
        // data.
        client.try_send(burst);
        // Waits up to 10 ms per pass for the server to drop the circuit, within the 10-second
        // deadline.
        dropped = runner.wait_for_circuits(0, 10ms);
    }
    EXPECT_TRUE(dropped);
    // A stalled client must not hold up the update loop: every update stays under 50 ms.
    EXPECT_LT(runner.longest_update(), 50ms);

    // The server goes on serving others.
    RawClient other(server->tcp_port());
    EXPECT_NE(open_channel(other), 0u);
}

TEST_F(CircuitTest, AConnectionWithoutAChannelIsClosedAtItsDeadline) {
    CircuitLimits limits;
    limits.channel_deadline = 300ms;
    auto server = start(limits);
    Runner runner(*server);
    // Never sends anything, so it has no channel when the 300 ms deadline passes.
    RawClient idle(server->tcp_port());
    RawClient real(server->tcp_port());
    const std::uint32_t sid = open_channel(real);
    EXPECT_TRUE(idle.closed_by_server(5000));
    // Only the client with a channel remains.
    EXPECT_TRUE(runner.wait_for_circuits(1, 2000ms));
    // A client with a channel stays past the deadline.
    real.send(message(ca::kReadNotify, ca::kDbrLong, 1, sid, 9));
    const auto replies = real.receive(1);
    ASSERT_EQ(replies.size(), 1u);
    // A reply after the deadline shows the circuit holding a channel still works.
    EXPECT_EQ(replies[0].p2, 9u);
}

// The flood that once locked every real client out: as many idle
// connections as the server takes. A new client still gets in, in place of
// the oldest idle one; clients with channels are never pushed out.
TEST_F(CircuitTest, AtTheLimitTheOldestConnectionWithoutAChannelGivesWay) {
    auto server = start();
    Runner runner(*server);
    RawClient first_real(server->tcp_port());
    EXPECT_NE(open_channel(first_real), 0u);
    std::vector<std::unique_ptr<RawClient>> idle;
    // Together with first_real this fills every circuit the server allows, all but one without a
    // channel.
    for (std::size_t i = 1; i < Server::kMaxCircuits; ++i) {
        idle.push_back(std::make_unique<RawClient>(server->tcp_port()));
    }
    ASSERT_TRUE(runner.wait_for_circuits(Server::kMaxCircuits, 10000ms));

    // One connection beyond the limit.
    RawClient late_real(server->tcp_port());
    EXPECT_NE(open_channel(late_real), 0u);
    // The first idle connection made is the oldest one without a channel, the one expected to give
    // way.
    EXPECT_TRUE(idle.front()->closed_by_server(5000));
    // The first client keeps its channel.
    first_real.send(message(ca::kEcho, 0, 0, 0, 0));
    // An answered echo shows first_real's circuit survived.
    EXPECT_EQ(first_real.receive(1).size(), 1u);
}

TEST_F(CircuitTest, AtTheLimitWithEveryConnectionUsedANewOneIsClosed) {
    // A limit of two circuits, both about to hold channels, leaves no idle connection to push out.
    auto server = start({}, 2);
    Runner runner(*server);
    RawClient first(server->tcp_port());
    RawClient second(server->tcp_port());
    EXPECT_NE(open_channel(first), 0u);
    EXPECT_NE(open_channel(second), 0u);
    RawClient third(server->tcp_port());
    // With no connection free of a channel, the new one is closed instead.
    EXPECT_TRUE(third.closed_by_server(5000));
    second.send(message(ca::kEcho, 0, 0, 0, 0));
    // The existing client is still served.
    EXPECT_EQ(second.receive(1).size(), 1u);
}

}  // namespace
}  // namespace simple_pv
