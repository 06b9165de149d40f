/*
 * Tests the run-number client against a helper server executable run as a child process in one of
 * several modes, plus tests of server-string parsing and the back-off table that need no process.
 * The run helper drives each coroutine to completion on a private io_context. RunNumberRequestTest
 * plugs a ManualClock into RunNumberServer so back-off deadlines can be stepped by hand.
 * request_run_number fills a shared cell and prints lines, which the tests capture from stdout and
 * compare. Many cases first fail against closed_port to start a back-off, move the clock past it,
 * and then point server.port at a live server.
 */
#include "vorlex/input/run_number_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "support/child_process.hpp"
#include "vorlex/input/run_number_protocol.hpp"

namespace vorlex {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::vector<std::uint8_t> kDigest{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
// The lowercase hex text that the normal-mode server must log for kDigest in its "request ...
// answered" line.
const std::string kDigestText = "00112233445566778899aabbccddeeff";

// A run-number test server in one mode, on a free loopback port.
class TestServer {
public:
    explicit TestServer(std::vector<std::string> args)
        : process_(std::string(VORLEX_BIN_DIR) + "/vorlex-run-number-server", args) {
        std::optional<std::string> line = process_.read_line(5s);
        if (!line || !line->starts_with("listening on 127.0.0.1:")) {
            throw std::runtime_error("run-number test server did not start");
        }
        port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    }
    std::uint16_t port() const { return port_; }
    // Returns the next line the server logs, such as its report for a request, or nullopt after 5
    // s without one.
    std::optional<std::string> next_line() { return process_.read_line(5s); }

private:
    testing::ChildProcess process_;
    std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens.
std::uint16_t closed_port() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(
        context, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

// co_spawn with use_future hands back a future. context.run() returns once the coroutine's work is
// done, and future.get() either yields its value or rethrows its exception.
template <typename T>
T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context context;
    auto future = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
    context.run();
    return future.get();
}

// The 2 s default suits working servers; MisbehavingServers passes 300 ms so the silent case ends
// quickly.
std::expected<std::int32_t, RunNumberError> query(std::uint16_t port,
                                                  std::chrono::milliseconds timeout = 2s) {
    return run(query_run_number("127.0.0.1", port, kDigest, timeout));
}

TEST(RunNumberServerStringTest, Parses) {
    struct Case {
        std::string_view text;
        std::string host;
        std::uint16_t port;
    };
    // A missing port defaults to 5556 and a leading '+' is accepted. Both ends of the range, 0 and
    // 65535, parse.
    for (const Case& c : {Case{"daqsvr:6000", "daqsvr", 6000}, Case{"daqsvr", "daqsvr", 5556},
                          Case{"127.0.0.1:+80", "127.0.0.1", 80}, Case{"h:0", "h", 0},
                          Case{"h:65535", "h", 65535}}) {
        auto server = parse_run_number_server(c.text);
        ASSERT_TRUE(server) << c.text;
        EXPECT_EQ(server->host, c.host) << c.text;
        EXPECT_EQ(server->port, c.port) << c.text;
        // A freshly parsed server has no back-off deadline and a failure count of zero.
        EXPECT_FALSE(server->backoff_until);
        EXPECT_EQ(server->failures, 0u);
    }
}

TEST(RunNumberServerStringTest, Rejects) {
    // These all give the same error: empty text, empty host or port, non-digits, values above
    // 65535, a sign without digits, negatives, doubled signs, a second colon and a leading space.
    for (std::string_view text : {"", "daqsvr:", "daqsvr:word", "daqsvr:70000", "daqsvr:65536",
                                  "daqsvr:+", "daqsvr:-1", "daqsvr:++1", "daqsvr:1:2",
                                  "daqsvr: 80", ":6000"}) {
        auto server = parse_run_number_server(text);
        ASSERT_FALSE(server) << text;
        EXPECT_EQ(to_string(server.error()), "Unable to parse run number server string");
    }
}

TEST(RunNumberBackoffTest, DelaysFollowTheTable) {
    // Index n is the number of earlier failures. The table rises to 900 s at n = 7 and stays
    // there, so n = 8 also gives 900 s.
    const std::chrono::seconds expected[] = {1s, 5s, 15s, 60s, 120s, 300s, 600s, 900s, 900s};
    for (std::uint64_t n = 0; n < std::size(expected); ++n) {
        EXPECT_EQ(backoff_delay(n), expected[n]) << n;
    }
}

TEST(RunNumberQueryTest, NormalServerAnswersAStableNumberPerDigest) {
    TestServer server({"--port", "0"});
    auto first = query(server.port());
    ASSERT_TRUE(first) << to_string(first.error());
    EXPECT_GT(*first, 0);
    EXPECT_THAT(server.next_line().value_or(""), HasSubstr("request " + kDigestText + " answered"));
    // A second query with the same digest must return the same number as the first.
    auto second = query(server.port());
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
}

TEST(RunNumberQueryTest, MisbehavingServers) {
    struct Case {
        std::vector<std::string> args;
        RunNumberError error;
    };
    const Case cases[] = {
        {{"--mode", "wrong-version"}, RunNumberError::BadReplyVersion},
        {{"--mode", "short-reply"}, RunNumberError::ShortReply},
        {{"--mode", "close"}, RunNumberError::ClosedBeforeReply},
        {{"--mode", "silence"}, RunNumberError::TimedOut},
    };
    for (const Case& c : cases) {
        // Copies the args so "--port 0" can be appended without touching the const case. c.args[1]
        // is the mode name, used in failure messages.
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", "0"});
        TestServer server(args);
        auto answer = query(server.port(), 300ms);
        ASSERT_FALSE(answer) << c.args[1];
        EXPECT_EQ(answer.error(), c.error) << c.args[1];
    }
}

TEST(RunNumberQueryTest, NothingListening) {
    auto answer = query(closed_port());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), RunNumberError::ConnectFailed);
}

TEST(RunNumberQueryTest, UnknownHostFailsToConnect) {
    // A name under the reserved .invalid domain never resolves. Depending on the resolver, this
    // fails at once or stalls until the timeout, so either error passes.
    auto answer = run(query_run_number("host.invalid", 5556, kDigest, 2s));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error() == RunNumberError::ConnectFailed ||
                answer.error() == RunNumberError::TimedOut);
}

// A clock the test moves by hand.
struct ManualClock {
    // Both clocks start at fixed nonzero points. advance() moves them together, and a test can
    // move wall_now alone.
    std::chrono::steady_clock::time_point steady_now{std::chrono::hours{1000}};
    std::chrono::system_clock::time_point wall_now{std::chrono::seconds{1700000000}};

    RunNumberClock clock() {
        // The lambdas capture this, so later advances show through the returned clock. The clock
        // must not outlive this ManualClock; the fixture owns both.
        return RunNumberClock{[this] { return steady_now; }, [this] { return wall_now; }};
    }
    void advance(std::chrono::steady_clock::duration by) {
        steady_now += by;
        wall_now += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    }
};

class RunNumberRequestTest : public ::testing::Test {
protected:
    RunNumberServer server_for(std::uint16_t port) {
        RunNumberServer server;
        server.host = "127.0.0.1";
        server.port = port;
        // A 300 ms I/O timeout keeps the silent-server cases short.
        server.io_timeout = 300ms;
        server.clock = clock_.clock();
        return server;
    }

    // The cell's value and what the request printed.
    std::pair<std::int32_t, std::string> request(RunNumberServer& server) {
        // Each call uses a new pending cell. run() blocks until the request is finished, so the
        // load afterwards sees the final stored value.
        zuv_loop::RunNumberParams params{kDigest, make_run_number_cell()};
        ::testing::internal::CaptureStdout();
        run(request_run_number(server, params));
        return {params.run_number->load(), ::testing::internal::GetCapturedStdout()};
    }

    ManualClock clock_;
};

// Every answer is printed as answered; one that is not positive is then
// taken as 0 (no run number), so that -1 cannot read as a pending request.
// Any answer ends the back-off of an earlier failure.
TEST_F(RunNumberRequestTest, EveryAnswerIsPrintedAndOnlyAPositiveOneIsStored) {
    struct Case {
        std::int32_t answer;
        std::int32_t stored;
        std::string output;
    };
    // Builds the two-line output expected for an answer of zero or below, with the answer inserted
    // in both lines.
    const auto not_positive = [](std::int32_t answer) {
        return fmt::format("run number value {0} returned\n"
                           "run number value {0} is not positive; taken as 0 (no run number)\n",
                           answer);
    };
    const Case cases[] = {
        {42, 42, "run number value 42 returned\n"},
        {1, 1, "run number value 1 returned\n"},
        {0, 0, not_positive(0)},
        {-1, 0, not_positive(-1)},
        {-7, 0, not_positive(-7)},
        {-2147483648, 0, not_positive(-2147483648)},
    };
    // Each case first fails against a closed port, which gives one failure and a 1 s back-off. It
    // then moves the clock an hour past the deadline and switches to the live server. Any answer,
    // even one that is not positive, must clear both back-off fields and print no back-off line.
    for (const Case& c : cases) {
        TestServer test_server({"--port", "0", "--run-number", std::to_string(c.answer)});
        RunNumberServer server = server_for(closed_port());
        request(server);
        clock_.advance(1h);
        server.port = test_server.port();
        auto [value, output] = request(server);
        EXPECT_EQ(value, c.stored) << c.answer;
        EXPECT_EQ(output, c.output) << c.answer;
        EXPECT_FALSE(server.backoff_until) << c.answer;
        EXPECT_EQ(server.failures, 0u) << c.answer;
    }
}

// Failure i sets the deadline to now plus delays[i]. The count rises to 7 and then stays there
// while the delay settles at 900 s. The final 1 ms step lands exactly on the deadline, so the next
// pass's request is tried rather than refused.
TEST_F(RunNumberRequestTest, ConnectionFailuresBackOffLongerEachTime) {
    RunNumberServer server = server_for(closed_port());
    const std::chrono::seconds delays[] = {1s, 5s, 15s, 60s, 120s, 300s, 600s, 900s, 900s};
    for (std::size_t i = 0; i < std::size(delays); ++i) {
        auto [value, output] = request(server);
        EXPECT_EQ(value, 0);
        ASSERT_TRUE(server.backoff_until);
        EXPECT_EQ(*server.backoff_until - clock_.steady_now, delays[i]) << i;
        EXPECT_EQ(server.failures, std::min<std::uint64_t>(i + 1, 7));
        EXPECT_THAT(output, HasSubstr("Backing off run number server until "));

        // Refused until the deadline, without touching the count.
        clock_.advance(delays[i] - 1ms);
        auto [refused_value, refused_output] = request(server);
        EXPECT_EQ(refused_value, 0);
        EXPECT_EQ(refused_output, "Run number request sent during backoff period, aborting query\n");
        EXPECT_EQ(server.failures, std::min<std::uint64_t>(i + 1, 7));
        clock_.advance(1ms);
    }
}

TEST_F(RunNumberRequestTest, BackoffLinePrintsTheWallClockDeadline) {
    RunNumberServer server = server_for(closed_port());
    // The deadline is printed in UTC wall time with nine fractional digits: wall_now plus the
    // first 1 s delay.
    auto [value, output] = request(server);
    // 1700000000 + 1 s.
    EXPECT_EQ(output, "Backing off run number server until 2023-11-14 22:13:21.000000000 UTC\n");
}

TEST_F(RunNumberRequestTest, AnswerAfterBackoffResetsIt) {
    TestServer test_server({"--port", "0", "--run-number", "9"});
    RunNumberServer server = server_for(closed_port());
    // Two failed requests an hour apart raise the count to 2. The success that follows then resets
    // both the count and the deadline.
    request(server);
    clock_.advance(1h);
    request(server);
    ASSERT_EQ(server.failures, 2u);
    clock_.advance(1h);
    server.port = test_server.port();
    auto [value, output] = request(server);
    EXPECT_EQ(value, 9);
    EXPECT_FALSE(server.backoff_until);
    EXPECT_EQ(server.failures, 0u);
}

// A server that breaks the protocol is named with what it did and backed
// off like a refused connection, the count going on from earlier failures.
TEST_F(RunNumberRequestTest, ProtocolBreaksArePrintedAndBackedOff) {
    const std::pair<std::string, std::string> cases[] = {
        {"wrong-version", "The run number server replied with an unknown version"},
        {"short-reply", "The run number server's reply was cut short"},
        {"close", "The run number server closed the connection before replying"},
    };
    // Each case starts with one refused connection, so the protocol break is the second failure: 5
    // s back-off, count 2. Moving the clock back an hour at the end keeps every case's printed
    // deadline the same, at the start time plus one hour plus 5 s.
    for (const auto& [mode, text] : cases) {
        TestServer test_server({"--port", "0", "--mode", mode});
        RunNumberServer server = server_for(closed_port());
        request(server);
        clock_.advance(1h);
        server.port = test_server.port();
        auto [value, output] = request(server);
        EXPECT_EQ(value, 0) << mode;
        EXPECT_EQ(output,
                  fmt::format("Run number server 127.0.0.1:{} broke the protocol: {}\n"
                              "Backing off run number server until 2023-11-14 23:13:25.000000000 UTC\n",
                              test_server.port(), text))
            << mode;
        ASSERT_TRUE(server.backoff_until) << mode;
        EXPECT_EQ(*server.backoff_until - clock_.steady_now, 5s) << mode;
        EXPECT_EQ(server.failures, 2u) << mode;
        clock_.advance(-1h);
    }
}

TEST_F(RunNumberRequestTest, SilentServerTimesOutAndBacksOff) {
    // With no earlier failure, the time-out counts as the first failure.
    TestServer test_server({"--port", "0", "--mode", "silence"});
    RunNumberServer server = server_for(test_server.port());
    auto [value, output] = request(server);
    EXPECT_EQ(value, 0);
    EXPECT_THAT(output, HasSubstr("Backing off run number server until "));
    EXPECT_EQ(server.failures, 1u);
}

TEST_F(RunNumberRequestTest, BackoffRunsOnTheSteadyClock) {
    RunNumberServer server = server_for(closed_port());
    request(server);
    // A wall-clock step far ahead does not end the back-off.
    clock_.wall_now += std::chrono::hours{24};
    // Steady time has not moved, so the 1 s back-off still holds however far the wall clock has
    // stepped.
    auto [value, output] = request(server);
    EXPECT_EQ(output, "Run number request sent during backoff period, aborting query\n");
}

}  // namespace
}  // namespace vorlex
