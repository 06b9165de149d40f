// The NDS1 server over real TCP, in this process: the listener and its
// connections on the NDS executor, fed by the shared buffer's step as the
// graph would feed it. Replies are compared byte for byte.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nds_client/nds_client.hpp"
#include "test_blocks.hpp"
#include "vorlex/nds/connection.hpp"
#include "vorlex/nds/data_request.hpp"
#include "vorlex/nds/server.hpp"
#include "vorlex/nds/status_listing.hpp"

namespace vorlex::nds {
namespace {

using namespace std::chrono_literals;
using ifo_stream::DataType;
using nds_client::Connection;
using testing::make_block;
using testing::make_list;

std::string be(std::uint32_t value) {
    std::string out;
    append_u32_be(out, value);
    return out;
}

// A client with a small receive buffer, set before it connects so that its
// window is small from the start: the few hundred bytes it reads at a time
// then reach the server as acknowledgements within a second or two.
class SmallWindowClient {
public:
    explicit SmallWindowClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int receive_buffer = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    SmallWindowClient(const SmallWindowClient&) = delete;
    SmallWindowClient& operator=(const SmallWindowClient&) = delete;
    ~SmallWindowClient() { ::close(fd_); }

    bool connected() const noexcept { return connected_; }
    bool send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Reads and drops up to `limit` bytes, waiting at most 10 s for them; 0
    // at the end of the input, on an error or when nothing came.
    std::size_t read(std::size_t limit) {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1) return 0;
        const ssize_t got = ::recv(fd_, chunk_.data(), std::min(limit, chunk_.size()), 0);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

private:
    int fd_;
    bool connected_ = false;
    std::array<char, 65536> chunk_{};
};

class NdsServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto bound = NdsListener::bind(0);
        ASSERT_TRUE(bound) << bound.error();
        listener_ = *bound;
        port_ = static_cast<std::uint16_t>(std::stoi(listener_->address_text().substr(8)));
        boost::asio::co_spawn(listener_->acceptor_executor(), listener_->accept_loop(shared_), boost::asio::detached);
    }

    void TearDown() override {
        if (listener_) listener_->close();
    }

    Connection connect() {
        auto connection = Connection::open("127.0.0.1", port_, 10s);
        EXPECT_TRUE(connection) << connection.error();
        return std::move(*connection);
    }

    void publish(std::shared_ptr<const input_loop::InputLoopOutput> block) {
        nds_shared_buffer_step(*shared_, BufferInput(std::move(block)));
    }

    // Publishes a block a second... every few milliseconds, until `done`.
    template <typename Done>
    void publish_until(const std::shared_ptr<const simple_frames::ChannelListSummary>& list, std::uint64_t& gps,
                       Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            publish(make_block(list, gps++));
            std::this_thread::sleep_for(5ms);
        }
    }

    // Waits until `count` subscribers read the raw channel.
    bool wait_for_subscribers(std::size_t count, std::chrono::seconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (shared_->raw.receiver_count() != count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Connects and asks for `names`; returns the connection once its first
    // reconfigure block is read and the raw channel has `subscribers`.
    Connection start_stream(const std::string& names, std::size_t subscribers = 1) {
        auto connection = connect();
        EXPECT_TRUE(connection.send("start net-writer {" + names + "};\n"));
        expect_accepted(connection, 0);
        auto reconfigure = nds_client::read_block(connection);
        EXPECT_TRUE(reconfigure && reconfigure->is_reconfigure());
        EXPECT_TRUE(wait_for_subscribers(subscribers));
        return connection;
    }

    // Reads the acceptance of a request: the code, the writer number and the zero word.
    static void expect_accepted(Connection& connection, std::uint32_t writer) {
        auto accepted = connection.read_exact(16);
        ASSERT_TRUE(accepted) << accepted.error();
        EXPECT_EQ(*accepted, fmt::format("0000{:08x}", writer) + be(0));
    }

    // Sends `command` and expects exactly `expected` back: its length is
    // waited for, then a short quiet time shows that nothing follows.
    static void expect_reply(Connection& connection, std::string_view command, const std::string& expected) {
        ASSERT_TRUE(connection.send(command));
        std::string got;
        if (!expected.empty()) {
            auto bytes = connection.read_exact(expected.size());
            ASSERT_TRUE(bytes) << command << ": " << bytes.error();
            got = *bytes;
        }
        connection.set_timeout(expected.empty() ? 300ms : 50ms);
        bool closed = false;
        got += connection.read_available(closed);
        connection.set_timeout(10s);
        EXPECT_EQ(got, expected) << command;
    }

    std::shared_ptr<NdsSharedBuffer> shared_ = std::make_shared<NdsSharedBuffer>();
    std::shared_ptr<NdsListener> listener_;
    std::uint16_t port_ = 0;
};

TEST_F(NdsServer, CommandRepliesByteForByte) {
    struct Case {
        std::string sent;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"version;\n", "0000000c"},
        {"  version; \r\n", "0000000c"},
        {"revision;\n", "00000002"},
        {"version;;\n", "0019"},
        {"VERSION;\n", "0019"},
        {"authorize;\n", "0019"},
        {"kill net-writer 00000000;\n", "0019"},
        {"quit\n", ""},
        {";\n", ""},
        {"\n", ""},
        {"   \t \n", ""},
        {"\xc2\xa0version;\xe3\x80\x80\n", "0000000c"},
        {"status channels 2 {\"A\" \"B\"};\n", "0019"},
        {"status channels 3 {A};\n", "0019"},
        {"status channels 2 {\"\"};\n", "000d"},
        {"start net-writer {};\n", "0019"},
        {"start net-writer {  };\n", "0019"},
        {"start net-writer {\"A\", \"B\"};\n", "0019"},
        {"start net-writer {\"A.min\"};\n", "0019"},
        {"start fast-writer {\"A\"};\n", "0019"},  // no channel list yet
        // Several commands in one write, answered in order.
        {"version;\nrevision;\nbogus;\n", "0000000c000000020019"},
    };
    auto connection = connect();
    for (const auto& c : cases) expect_reply(connection, c.sent, c.answer);
}

TEST_F(NdsServer, OneCommandSplitAcrossWrites) {
    auto connection = connect();
    ASSERT_TRUE(connection.send("ver"));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(connection.send("sion;"));
    std::this_thread::sleep_for(50ms);
    expect_reply(connection, "\n", "0000000c");
}

TEST_F(NdsServer, QuitAnswersAndCloses) {
    auto connection = connect();
    ASSERT_TRUE(connection.send("quit;\nversion;\n"));
    bool closed = false;
    EXPECT_EQ(connection.read_available(closed), "0000");
    EXPECT_TRUE(closed);
}

TEST_F(NdsServer, ClosesWithoutAWord) {
    for (std::string sent : {"authorize\nversion;\n", "version;\xff\n", "\xc0\xafquit;\n"}) {
        auto connection = connect();
        ASSERT_TRUE(connection.send(sent));
        bool closed = false;
        EXPECT_EQ(connection.read_available(closed), "") << sent;
        EXPECT_TRUE(closed) << sent;
    }
}

TEST_F(NdsServer, FinalLineWithoutLineFeedIsCarriedOut) {
    auto connection = connect();
    ASSERT_TRUE(connection.send("version;"));
    connection.shutdown_sending();
    bool closed = false;
    EXPECT_EQ(connection.read_available(closed), "0000000c");
    EXPECT_TRUE(closed);
}

TEST_F(NdsServer, ALineLongerThanTheLimitClosesTheConnection) {
    auto connection = connect();
    const std::string chunk(64 * 1024, 'x');
    bool failed = false;
    for (std::size_t sent = 0; sent <= kMaxLineBytes + chunk.size() && !failed; sent += chunk.size()) {
        failed = !connection.send(chunk);
    }
    connection.set_timeout(10s);
    bool closed = false;
    EXPECT_EQ(connection.read_available(closed), "");
    EXPECT_TRUE(closed || failed);
}

TEST_F(NdsServer, ListingsFollowTheLatestBlock) {
    auto connection = connect();
    expect_reply(connection, "status channels 2;\n", "000000000000");
    expect_reply(connection, "status channels 3;\n", "00000\n");
    expect_reply(connection, "status channels 3 {\"A\"};\n", "000d");

    auto list = make_list({{"A", DataType::Int16, 16}, {"B", DataType::UInt64, 32}}, 7);
    publish(make_block(list, 1000));  // nobody streams: the block is dropped, the list kept
    std::string expected_2 = "000000000002";
    for (const auto& channel : list->channels) append_format2_record(expected_2, channel);
    expect_reply(connection, "status channels 2;\n", expected_2);
    expect_reply(connection, "status channels 3;\n", "00002\nA\n16\n1\n0\n0\n\n1\n2\n0.5\nB\n32\n0\n0\n0\n\n1\n2\n1\n");
    expect_reply(connection, "status channels 3 { \"B\" };\n", "B\n32\n0\n0\n0\n\n1\n2\n1\n");
    std::string expected_named = "000000000001";
    append_format2_record(expected_named, list->channels[1]);
    expect_reply(connection, "status channels 2 {\"B\"};\n", expected_named);
    expect_reply(connection, "status channels 2 {\"b\"};\n", "000d");

    publish(make_block(make_list({{"C", DataType::Float32, 64}}, 8), 1001));
    expect_reply(connection, "status channels 3;\n", "00001\nC\n64\n4\n0\n0\n\n1\n2\n0.5\n");
}

TEST_F(NdsServer, StreamsReconfigureThenOneDataBlockPerSecond) {
    auto list = make_list({{"A", DataType::Int16, 16}, {"B", DataType::Float64, 32}}, 7);
    publish(make_block(list, 999));
    auto connection = connect();
    expect_reply(connection, "start net-writer {\"X\" \"A\"};\n", "0019");  // nothing more follows
    ASSERT_TRUE(connection.send("start net-writer {\"B\" \"A\" \"B\"};\n"));
    expect_accepted(connection, 0);
    auto reconfigure = nds_client::read_block(connection);
    ASSERT_TRUE(reconfigure) << reconfigure.error();
    EXPECT_TRUE(reconfigure->is_reconfigure());
    EXPECT_EQ(reconfigure->gps, 0xFFFFFFFFU);
    EXPECT_EQ(reconfigure->nanoseconds, 0xFFFFFFFFU);
    EXPECT_EQ(reconfigure->sequence, 0U);
    ASSERT_EQ(nds_client::reconfigure_entries(*reconfigure).size(), 3U);
    for (const auto& entry : nds_client::reconfigure_entries(*reconfigure)) EXPECT_EQ(entry.status, 0U);
    EXPECT_EQ(nds_client::reconfigure_entries(*reconfigure)[1].offset, 0.5f);
    ASSERT_TRUE(wait_for_subscribers(1));

    for (std::uint32_t second = 0; second < 3; ++second) {
        const std::uint64_t gps = 0x100000000ULL + 1000 + second;
        auto block = make_block(list, gps);
        publish(block);
        auto data = nds_client::read_block(connection);
        ASSERT_TRUE(data) << data.error();
        EXPECT_EQ(data->seconds, 1U);
        EXPECT_EQ(data->gps, static_cast<std::uint32_t>(gps));
        EXPECT_EQ(data->nanoseconds, 0U);
        EXPECT_EQ(data->sequence, second);
        std::string expected;
        for (std::size_t position : {1, 0, 1}) {
            RequestedChannel entry{list->channels[position], position};
            append_entry_samples(expected, entry, &(*block->channels)[position]);
        }
        EXPECT_EQ(data->payload, expected);
    }
}

TEST_F(NdsServer, AVanishingChannelIsSentAsZerosUntilItComesBack) {
    auto list = make_list({{"A", DataType::Int32, 16}, {"B", DataType::Int16, 16}}, 1);
    publish(make_block(list, 0));
    auto connection = start_stream("\"A\" \"B\"");

    // B goes away: a reconfigure block marks it 0xBAD, its place holds zeros.
    auto without_b = make_list({{"A", DataType::Int32, 16}}, 2);
    publish(make_block(without_b, 11));
    auto reconfigure = nds_client::read_block(connection);
    ASSERT_TRUE(reconfigure && reconfigure->is_reconfigure());
    const auto entries = nds_client::reconfigure_entries(*reconfigure);
    EXPECT_EQ(entries[0].status, 0U);
    EXPECT_EQ(entries[1].status, 0xBADU);
    auto data = nds_client::read_block(connection);
    ASSERT_TRUE(data && !data->is_reconfigure());
    EXPECT_EQ(data->sequence, 0U);
    EXPECT_EQ(data->payload.size(), 16 * 4 + 16 * 2U);
    EXPECT_EQ(data->payload.substr(64), std::string(32, '\0'));

    // B back with its type and rate, at another position.
    auto back = make_list({{"B", DataType::Int16, 16}, {"A", DataType::Int32, 16}}, 3);
    auto block = make_block(back, 12);
    publish(block);
    reconfigure = nds_client::read_block(connection);
    ASSERT_TRUE(reconfigure && reconfigure->is_reconfigure());
    EXPECT_EQ(nds_client::reconfigure_entries(*reconfigure)[1].status, 0U);
    data = nds_client::read_block(connection);
    ASSERT_TRUE(data);
    std::string expected;
    append_entry_samples(expected, RequestedChannel{list->channels[0], 1}, &(*block->channels)[1]);
    append_entry_samples(expected, RequestedChannel{list->channels[1], 0}, &(*block->channels)[0]);
    EXPECT_EQ(data->payload, expected);
}

TEST_F(NdsServer, ASeriesOfAnotherRateUnderTheSameListIsSentAsZeros) {
    auto list = make_list({{"A", DataType::Int16, 16}}, 1);
    publish(make_block(list, 0));
    auto connection = start_stream("\"A\"");
    // Same list version, but the block's series is too short.
    auto block = std::make_shared<input_loop::InputLoopOutput>(*make_block(list, 11));
    auto short_series = std::make_shared<std::vector<ifo_stream::ChannelSamples>>(*block->channels);
    (*short_series)[0].samples = std::vector<std::int16_t>(8, 5);
    block->channels = short_series;
    publish(block);
    auto reconfigure = nds_client::read_block(connection);
    ASSERT_TRUE(reconfigure && reconfigure->is_reconfigure());
    EXPECT_EQ(nds_client::reconfigure_entries(*reconfigure)[0].status, 0xBADU);
    auto data = nds_client::read_block(connection);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->payload, std::string(32, '\0'));
}

TEST_F(NdsServer, ALaggingClientIsLetGoAndOthersGoOn) {
    // Big blocks, so that a client that stops reading falls behind at once.
    auto list = make_list({{"BIG", DataType::Float64, 1 << 20}}, 1);
    publish(make_block(list, 0));
    auto slow = start_stream("\"BIG\"", 1);
    auto fast = start_stream("\"BIG\"", 2);
    // Each block is published once the fast client has read the one before,
    // so it never falls behind; the slow one reads nothing, its server task
    // stalls in a write and it is let go (after it lags, or after the write
    // deadline, whichever its task meets first).
    constexpr std::uint32_t kBlocks = 40;
    std::atomic<std::uint32_t> read{0};
    std::thread reader([&] {
        while (read < kBlocks) {
            auto block = nds_client::read_block(fast);
            if (!block) break;
            EXPECT_EQ(block->sequence, read.load());
            ++read;
        }
    });
    for (std::uint32_t gps = 1; gps <= kBlocks; ++gps) {
        publish(make_block(list, gps));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (read < gps && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    reader.join();
    EXPECT_EQ(read, kBlocks);
    EXPECT_TRUE(wait_for_subscribers(1, 30s));  // the slow one was let go
    bool closed = false;
    slow.set_timeout(5s);
    (void)slow.read_available(closed);
    EXPECT_TRUE(closed);
}

TEST_F(NdsServer, AStreamThatFallsMoreThanFourBlocksBehindEndsItsConnection) {
    auto list = make_list({{"BIG", DataType::Float64, 1 << 20}}, 1);
    publish(make_block(list, 0));
    auto connection = start_stream("\"BIG\"");
    // The server is held in its write of the first block while six more
    // arrive; once the client reads again it gets that block, then the end.
    for (std::uint64_t gps = 1; gps <= 7; ++gps) publish(make_block(list, gps));
    std::this_thread::sleep_for(200ms);
    auto first = nds_client::read_block(connection);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->sequence, 0U);
    EXPECT_EQ(first->gps, 1U);
    bool closed = false;
    (void)connection.read_available(closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(wait_for_subscribers(0));
}

// The write deadline looks at the socket, not at one write: a client that
// reads nothing is closed once its socket has taken no byte for 10 s, while
// one that reads slowly keeps its connection until it falls behind.
TEST_F(NdsServer, AClientThatReadsNothingIsClosedAtTheDeadlineAndASlowReaderIsNot) {
    // One block fills the buffers of both sockets many times over.
    auto list = make_list({{"BIG", DataType::Float64, 1 << 20}}, 1);
    publish(make_block(list, 0));
    auto stalled = start_stream("\"BIG\"", 1);  // nds 0
    SmallWindowClient slow(port_);              // nds 1
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.send("start net-writer {\"BIG\"};\n"));
    ASSERT_TRUE(wait_for_subscribers(2));

    ::testing::internal::CaptureStdout();
    // Both server tasks are held in their first block's write while six
    // more arrive, which puts them more than four blocks behind.
    for (std::uint64_t gps = 1; gps <= 7; ++gps) publish(make_block(list, gps));
    // A few hundred bytes every 100 ms until the stalled client's task has
    // ended, which takes at least the deadline; the server's write to the
    // slow client stays pending all that time.
    std::size_t received = 0;
    const auto limit = std::chrono::steady_clock::now() + 3 * kWriteProgressDeadline;
    while (shared_->raw.receiver_count() == 2 && std::chrono::steady_clock::now() < limit) {
        const std::size_t got = slow.read(300);
        if (got == 0) break;
        received += got;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(shared_->raw.receiver_count(), 1U);
    // At full speed: the acceptance, the reconfigure block and the whole
    // first data block, then the end of the stream that fell behind.
    while (const std::size_t got = slow.read(65536)) received += got;
    EXPECT_EQ(received, 16 + (20 + 12) + (20 + 8 * (1U << 20)));
    const std::string lines = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("nds 0: no write progress for 10 s, closing\n"), std::string::npos);
    EXPECT_EQ(lines.find("nds 1: no write progress"), std::string::npos);
    EXPECT_NE(lines.find("nds 1: Error receiving input block from system, channel lagged by "), std::string::npos);
}

// The graph's end closes the server's queue: no new connections, while
// those already open are still answered.
TEST_F(NdsServer, TheEndOfTheInputStopsAcceptingButKeepsConnections) {
    auto queue = pipeline::make_queue<pipeline::Unit>();
    std::promise<std::expected<void, pipeline::PipelineError>> ended;
    boost::asio::co_spawn(
        nds_executor(),
        [&]() -> boost::asio::awaitable<void> {
            ended.set_value(co_await start_nds_server(queue.receiver, queue.depth, shared_, listener_));
        },
        boost::asio::detached);
    auto open = connect();
    expect_reply(open, "version;\n", "0000000c");
    ASSERT_TRUE(queue.sender.send(std::make_shared<const pipeline::Unit>()));
    { auto closing = std::move(queue.sender); }
    auto result = ended.get_future();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    auto value = result.get();
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().kind(), pipeline::PipelineErrorKind::PipelineShutdown);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Connection::open("127.0.0.1", port_, 1s) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(Connection::open("127.0.0.1", port_, 1s));
    expect_reply(open, "revision;\n", "00000002");
}

TEST_F(NdsServer, AClosedChannelEndsTheStreamAndTheNextRequestGetsTheNextWriterNumber) {
    auto list = make_list({{"A", DataType::Int16, 16}}, 1);
    publish(make_block(list, 0));
    auto connection = start_stream("\"A\"");
    // The channel's only sender goes: the stream sees it closed and the
    // connection reads commands again.
    shared_->raw = make_broadcast_channel<input_loop::InputLoopOutput>(kRawCapacity);
    expect_reply(connection, "version;\n", "0000000c");
    expect_reply(connection, "start net-writer {\"B\"};\n", "0019");  // a refusal takes no number
    ASSERT_TRUE(connection.send("start fast-writer {\"A\"};\n"));
    expect_accepted(connection, 1);
    auto reconfigure = nds_client::read_block(connection);
    ASSERT_TRUE(reconfigure && reconfigure->is_reconfigure());
    ASSERT_TRUE(wait_for_subscribers(1));
    publish(make_block(list, 1));
    auto data = nds_client::read_block(connection);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->sequence, 0U);  // each request counts from 0
}

TEST_F(NdsServer, AClientGoneMidStreamLeavesTheServerServing) {
    auto list = make_list({{"A", DataType::Int16, 16}}, 1);
    publish(make_block(list, 0));
    {
        auto leaving = connect();
        ASSERT_TRUE(leaving.send("start net-writer {\"A\"};\n"));
        expect_accepted(leaving, 0);
        ASSERT_TRUE(wait_for_subscribers(1));
    }
    std::uint64_t gps = 1;
    publish_until(list, gps, [&] { return shared_->raw.receiver_count() == 0; });
    EXPECT_EQ(shared_->raw.receiver_count(), 0U);
    auto next = connect();
    expect_reply(next, "version;\n", "0000000c");
}

// With no file descriptor left, accepting fails; the server retries and
// serves the waiting client once descriptors are free again.
TEST_F(NdsServer, AcceptFailuresAreRetried) {
    // Every descriptor number up to the highest in use is taken, the limit
    // leaves one more for the client's socket, and accepting then fails.
    ::testing::internal::CaptureStdout();
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    std::vector<int> fillers;
    do {
        fillers.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fillers.back(), 0);
    } while (fillers.back() < highest);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    lowered.rlim_cur = static_cast<rlim_t>(fillers.back()) + 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    auto connection = Connection::open("127.0.0.1", port_, 10s);
    std::this_thread::sleep_for(300ms);  // a few failed accepts, 100 ms apart
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    for (int fd : fillers) ::close(fd);
    const std::string lines = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(connection) << connection.error();
    expect_reply(*connection, "version;\n", "0000000c");
    // Logged once for the whole run of failures.
    EXPECT_EQ(lines.find("NDS1 accept failed: Too many open files; retrying\n"),
              lines.rfind("NDS1 accept failed: "));
    EXPECT_NE(lines.find("NDS1 accept failed: "), std::string::npos);
}

TEST_F(NdsServer, ConnectionsAboveTheLimitAreClosed) {
    std::vector<Connection> open;
    for (std::size_t i = 0; i < kMaxConnections; ++i) {
        open.push_back(connect());
        ASSERT_TRUE(open.back().send("revision;\n"));
        EXPECT_EQ(open.back().read_exact(8), "00000002");
    }
    auto refused = connect();
    bool closed = false;
    EXPECT_EQ(refused.read_available(closed), "");
    EXPECT_TRUE(closed);
    open.pop_back();
    // A place is free again once a connection has ended.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string answer;
    while (answer.empty() && std::chrono::steady_clock::now() < deadline) {
        auto again = connect();
        again.set_timeout(1s);
        if (again.send("revision;\n")) answer = again.read_exact(8).value_or("");
    }
    EXPECT_EQ(answer, "00000002");
}

}  // namespace
}  // namespace vorlex::nds
