// The client against the fake streaming service over real gRPC on loopback:
// connecting, GetFlightInfo, endpoint streams and the merged block stream.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_service.hpp"
#include "morvane_client/client.hpp"
#include "morvane_client/endpoint_stream_map.hpp"
#include "morvane_client/log.hpp"
#include "morvane_client/merged_block_stream.hpp"

namespace morvane_client {
namespace {

namespace asio = boost::asio;
using arrow_flight::testing::FakeService;
using ::testing::HasSubstr;

// The fake service's default block start, in nanoseconds. Tickets that give a start in seconds are
// compared as offsets from it, e.g. 1400000000.25 s is kStartNs plus 250,000,000.
constexpr std::int64_t kStartNs = 1'400'000'000'000'000'000;
constexpr std::int64_t kSecondNs = 1'000'000'000;
// The suffix of each name carries the channel's type and rate. The describe test expects 256 as
// the rate of X1:B-INT32_256, and a 0.0625 s block of that channel holds 256 × 0.0625 = 16
// samples.
const std::vector<std::string> kChannels = {"X1:A-FLOAT64_16", "X1:B-INT32_256"};

StreamRequest stream_request() {
    StreamRequest request;
    request.channels = kChannels;
    return request;
}

DescribeRequest describe_request() {
    DescribeRequest request;
    request.channels = kChannels;
    return request;
}

// Runs a test body as a coroutine on a runtime of its own. One worker: a
// client operation that blocked it would never complete.
void run(std::function<asio::awaitable<void>()> body) {
    asio::thread_pool pool(1);
    // use_future returns a future to the test thread, so the thread can wait with a time limit
    // instead of blocking on the pool forever.
    auto done = asio::co_spawn(pool, body(), asio::use_future);
    // The 120 s limit turns a hang into a test failure rather than a stuck test run.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    // get() rethrows any exception that escaped the body, so it fails the test instead of being
    // lost with the coroutine.
    done.get();
    pool.join();
}

asio::awaitable<Client> connected(const FakeService& service) {
    auto client = co_await Client::connect(service.address());
    // A failed connect is recorded together with its display text. EXPECT_TRUE does not stop the
    // coroutine.
    EXPECT_TRUE(client) << client.error().display();
    co_return std::move(*client);
}

asio::awaitable<std::vector<BlockItem>> read_all(MergedBlockStream& stream) {
    std::vector<BlockItem> items;
    while (auto item = co_await stream.next()) items.push_back(std::move(*item));
    co_return items;
}

// The merged stream of a Stream request for kChannels.
asio::awaitable<std::vector<BlockItem>> stream_items(const FakeService& service) {
    const Client client = co_await connected(service);
    auto map = co_await client.get_stream(stream_request());
    EXPECT_TRUE(map) << map.error().display();
    // Returns no items when get_stream fails. The caller's comparisons then fail on the count.
    if (!map) co_return std::vector<BlockItem>{};
    MergedBlockStream stream(std::move(*map));
    co_return co_await read_all(stream);
}

std::vector<std::int64_t> times_of(const std::vector<BlockItem>& items) {
    std::vector<std::int64_t> times;
    // An error item is recorded as time -1, so a single vector comparison checks both the block
    // order and the place of each error.
    for (const auto& item : items) times.push_back(item ? item->time : -1);
    return times;
}

std::vector<std::string> recorded_calls(const FakeService& service, const std::string& rpc) {
    std::vector<std::string> calls;
    for (const auto& line : service.recorded()) {
        // Matching the closing quote as well keeps "DoGet" from also counting entries recorded as
        // "DoGet cancelled".
        if (line.find("\"rpc\":\"" + rpc + "\"") != std::string::npos) calls.push_back(line);
    }
    return calls;
}

TEST(ClientTest, DescribesChannelsWithOneGetFlightInfoOfACommandDescriptor) {
    FakeService service;
    run([&]() -> asio::awaitable<void> {
        const Client client = co_await connected(service);
        auto map = co_await client.get_stream(describe_request());
        EXPECT_TRUE(map);
        if (!map) co_return;
        // A descriptor answered without locations comes back under the key "reuse". That key
        // stands for the connection that made the request.
        EXPECT_EQ(map->keys(), std::vector<std::string>{"reuse"});
        auto item = co_await map->next();
        EXPECT_TRUE(item && item->second);
        if (!item || !item->second) co_return;
        EXPECT_EQ(item->first, "reuse");
        // The single batch is a channel-description table, decoded row by row into ChannelInfo
        // values in the order of the request's channels.
        auto infos = decode_channel_batch(*item->second);
        EXPECT_TRUE(infos);
        EXPECT_EQ(infos->size(), 2u);
        EXPECT_EQ(infos->at(1).channel, "X1:B-INT32_256");
        EXPECT_EQ(infos->at(1).sample_rate, 256);
        // After its one batch the map is exhausted, and next() gives nothing.
        EXPECT_FALSE(co_await map->next());
    });
    const auto calls = recorded_calls(service, "GetFlightInfo");
    ASSERT_EQ(calls.size(), 1u);
    // Type 2 is Arrow Flight's command descriptor type. The request therefore travels as a command
    // with an empty path, not as a path descriptor.
    EXPECT_THAT(calls[0], HasSubstr(R"("type":2)"));
    EXPECT_THAT(calls[0], HasSubstr(R"("path":[])"));
    // The command is the request serialised as JSON with sorted keys and a null time when none is
    // set. The version string is part of the expected bytes, so changing it breaks this match.
    EXPECT_THAT(calls[0], HasSubstr(R"("cmd":"{\"args\":{\"channels\":[\"X1:A-FLOAT64_16\",\"X1:B-INT32_256\"],)"
                                    R"(\"time\":null},\"request\":\"Describe\",\"version\":\"0.5.0\"}")"));
}

TEST(ClientTest, StreamsBlocksOverTheRequestingConnection) {
    // The ticket asks for 3 blocks of 1/16 s each, starting a quarter second after kStartNs.
    FakeService service({"--stream-endpoints", R"([{"ticket":{"blocks":3,"duration":0.0625,"start":1400000000.25}}])"});
    run([&]() -> asio::awaitable<void> {
        const auto items = co_await stream_items(service);
        // Times step by kSecondNs / 16 = 62,500,000 ns from the first block, so the third block
        // sits 125,000,000 ns after the first.
        const std::int64_t first = kStartNs + kSecondNs / 4;
        EXPECT_EQ(times_of(items), (std::vector<std::int64_t>{first, first + kSecondNs / 16, first + kSecondNs / 8}));
        for (const auto& item : items) {
            EXPECT_EQ(item->series.at("X1:B-INT32_256").size(), 16u);
            EXPECT_EQ(item->duration, 0.0625);
        }
    });
    // A single DoGet shows that the blocks came over the requesting connection and that no new one
    // was opened.
    EXPECT_EQ(recorded_calls(service, "DoGet").size(), 1u);
}

TEST(ClientTest, ARequestThatBreaksItsSchemaIsNeverSent) {
    FakeService service;
    run([&]() -> asio::awaitable<void> {
        const Client client = co_await connected(service);
        FindRequest find;
        find.pattern = "X1:*";
        // The test relies on this data_type list violating the find request's published schema.
        find.data_type = {"int8"};
        auto map = co_await client.get_stream(find);
        EXPECT_FALSE(map);
        if (map) co_return;
        EXPECT_EQ(map.error().kind(), ClientErrorKind::RequestSchemaViolation);
        // The violation text begins with the kind of request that broke the schema.
        EXPECT_TRUE(map.error().text().starts_with("find request: "));
    });
    // No GetFlightInfo is recorded, which shows the schema check runs before anything is sent.
    EXPECT_TRUE(recorded_calls(service, "GetFlightInfo").empty());
}

TEST(ClientTest, AFailedGetFlightInfoCarriesItsStatus) {
    // Makes the fake service answer GetFlightInfo with status INTERNAL.
    FakeService service({"--flight-info-error", "INTERNAL"});
    run([&]() -> asio::awaitable<void> {
        const Client client = co_await connected(service);
        auto map = co_await client.get_stream(describe_request());
        EXPECT_FALSE(map);
        if (!map) {
            // The flight error text is the status name, a colon and a space, and then the
            // service's message.
            EXPECT_EQ(map.error(), ClientError(ClientErrorKind::ErrorMorvaneFlight, "INTERNAL: fake flight info failure"));
        }
    });
}

TEST(ClientTest, ConnectingFailsAtOnceWhereNothingListensAndOnAnEmptyAddress) {
    FakeService service({"--stream-endpoints", R"([{"locations":["@unreachable"],"ticket":{}}])"});
    run([&]() -> asio::awaitable<void> {
        // The fake service names a port on which nothing listens as its unreachable location.
        const Client client = co_await connected(service);
        auto map = co_await client.get_stream(stream_request());
        EXPECT_TRUE(map);
        // The only endpoint lists just the unreachable location, and that location becomes the
        // map's key. This gives the test an address on which nothing listens.
        const std::string unreachable = map->keys().front();
        const auto started = std::chrono::steady_clock::now();
        auto refused = co_await Client::connect(unreachable);
        // A refused connection must fail promptly rather than wait out retries or a connect
        // timeout, and 10 s is the bound allowed.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_FALSE(refused);
        if (!refused) {
            EXPECT_EQ(refused.error(), ClientError(ClientErrorKind::ErrorMorvaneConnection, "transport error"));
            EXPECT_EQ(refused.error().display(), "Morvane connection error transport error");
        }
        // An empty address has no scheme, so it fails as BadUrl before any connection is
        // attempted.
        auto empty = co_await Client::connect(std::string());
        EXPECT_FALSE(empty);
        if (!empty) {
            EXPECT_EQ(empty.error(), ClientError(ClientErrorKind::BadUrl));
        }
    });
}

TEST(ClientTest, HttpAndHttpsAddressesSpeakPlainHttp2) {
    FakeService service;
    run([&]() -> asio::awaitable<void> {
        for (const std::string scheme : {"http://", "https://", "grpc+tcp://"}) {
            auto client = co_await Client::connect(scheme + "127.0.0.1:" + std::to_string(service.port()));
            EXPECT_TRUE(client) << scheme;
            if (!client) continue;
            auto map = co_await client->get_stream(describe_request());
            EXPECT_TRUE(map) << scheme;
        }
    });
}

TEST(ClientTest, AGetStreamGivenUpCancelsItsCall) {
    // The fake service holds back its GetFlightInfo answer for 20 s.
    FakeService service({"--flight-info-delay-ms", "20000"});
    run([&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        const Client client = co_await connected(service);
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
        const auto started = std::chrono::steady_clock::now();
        // The || operator runs both operations and cancels the slower one. The timer finishes at
        // 200 ms, so the await returns in time only if get_stream gives way to the cancellation.
        const auto first = co_await (client.get_stream(describe_request()) || timer.async_wait(asio::use_awaitable));
        // Index 1 of the result variant is the timer's alternative.
        EXPECT_EQ(first.index(), 1u);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    });
}

TEST(ClientTest, AMessageAboveGrpcsDefaultLimitOfFourMiBPasses) {
    // Two blocks without nulls, at the default one-second steps that the expected times show.
    FakeService service({"--stream-endpoints", R"([{"ticket":{"blocks":2,"nulls":false}}])"});
    run([&]() -> asio::awaitable<void> {
        const Client client = co_await connected(service);
        StreamRequest request;
        // 1,048,576 float64 samples at 8 bytes each make 8 MiB, twice gRPC's default 4 MiB receive
        // limit. The client must therefore accept larger messages.
        request.channels = {"X1:BIG-FLOAT64_1048576"};  // 8 MiB a block
        auto map = co_await client.get_stream(request);
        EXPECT_TRUE(map);
        if (!map) co_return;
        MergedBlockStream stream(std::move(*map));
        const auto items = co_await read_all(stream);
        EXPECT_EQ(times_of(items), (std::vector<std::int64_t>{kStartNs, kStartNs + kSecondNs}));
        // Checks the second block's size only when two items arrived and the second is a block.
        if (items.size() == 2 && items[1]) {
            EXPECT_EQ(items[1]->series.at("X1:BIG-FLOAT64_1048576").size(), 1048576u);
        }
    });
}

TEST(ClientTest, ConnectsToABracketedIpv6Literal) {
    // Binds the fake service to the IPv6 loopback address.
    FakeService service({"--host", "::1"});
    run([&]() -> asio::awaitable<void> {
        // The brackets keep the port's colon apart from the colons inside the IPv6 address.
        auto client = co_await Client::connect("grpc://[::1]:" + std::to_string(service.port()));
        EXPECT_TRUE(client) << client.error().display();
        if (!client) co_return;
        auto map = co_await client->get_stream(describe_request());
        EXPECT_TRUE(map);
    });
}

// One layout of endpoints in the GetFlightInfo answer, together with what the client must make of
// it.
struct EndpointCase {
    std::string name;
    std::string endpoints;                // the fake service's --stream-endpoints
    std::vector<std::string> keys;        // of the map, "@self"/"@second"/"@unreachable" resolved
    std::vector<std::string> servers;     // of the DoGet calls, in any order
    std::vector<std::string> errors;      // display texts of the error items
    // The number of block items the merged stream yields, error items not counted.
    std::size_t blocks;
};

// Replaces a case's placeholders with real addresses: the main service, its second server, or the
// unreachable key found at run time. Any other key is kept as written.
std::string resolve(std::string key, const FakeService& service, const std::string& unreachable) {
    if (key == "@self") return service.address();
    if (key == "@second") return "grpc://127.0.0.1:" + std::to_string(service.second_port());
    if (key == "@unreachable") return unreachable;
    return key;
}

class EndpointTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTest, ReadsTheEndpointsAsTheAnswerNamesThem) {
    const EndpointCase& c = GetParam();
    FakeService service({"--stream-endpoints", c.endpoints});
    std::vector<std::string> keys;
    std::vector<BlockItem> items;
    run([&]() -> asio::awaitable<void> {
        const Client client = co_await connected(service);
        auto map = co_await client.get_stream(stream_request());
        EXPECT_TRUE(map);
        if (!map) co_return;
        // Keys are copied before the map is moved into the merged stream.
        keys = map->keys();
        MergedBlockStream stream(std::move(*map));
        items = co_await read_all(stream);
    });
    // The unreachable port is found in the recorded answer's keys only; take it from there.
    std::string unreachable;
    // A loopback key that names neither the main server nor the second server can only be the
    // unreachable location.
    for (const auto& key : keys) {
        if (key != service.address() && key.starts_with("grpc://127.0.0.1:") &&
            key != "grpc://127.0.0.1:" + std::to_string(service.second_port())) {
            unreachable = key;
        }
    }
    std::vector<std::string> expected_keys;
    for (const auto& key : c.keys) expected_keys.push_back(resolve(key, service, unreachable));
    // Map key order is not fixed, so only the set of keys is compared.
    EXPECT_THAT(keys, ::testing::UnorderedElementsAreArray(expected_keys));
    std::vector<std::string> errors;
    std::size_t blocks = 0;
    // Counts the blocks and collects the error items' display texts in arrival order.
    for (const auto& item : items) item ? ++blocks : (errors.push_back(item.error().display()), 0);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(blocks, c.blocks);
    std::vector<std::string> servers;
    for (const auto& call : recorded_calls(service, "DoGet")) {
        // A DoGet recorded with server "second" was served by the second server. Every other DoGet
        // is counted as the main server's.
        servers.push_back(call.find(R"("server":"second")") != std::string::npos ? "second" : "main");
    }
    EXPECT_THAT(servers, ::testing::UnorderedElementsAreArray(c.servers));
}

// The cases cover several endpoint rules. A ticket without locations goes to the requesting
// connection under "reuse". Endpoints that share a key keep only the later one. An endpoint's key
// is its first location, while its DoGet goes to the first location that can be reached. A leading
// reuse URI sends the call over the requesting connection. An endpoint with no reachable location,
// or with no ticket, yields one error item while the other endpoints still deliver.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointTest,
    ::testing::Values(
        EndpointCase{"None", "[]", {}, {}, {}, 0},
        EndpointCase{"OneWithoutLocations", R"([{"ticket":{}}])", {"reuse"}, {"main"}, {}, 3},
        EndpointCase{"TwoWithoutLocationsOnlyTheSecond", R"([{"ticket":{"blocks":1}},{"ticket":{"blocks":2}}])",
                     {"reuse"}, {"main"}, {}, 2},
        EndpointCase{"SameFirstLocationOnlyTheLater",
                     R"([{"locations":["@second"],"ticket":{"blocks":1}},{"locations":["@second"],"ticket":{"blocks":2}}])",
                     {"@second"}, {"second"}, {}, 2},
        EndpointCase{"TwoServers",
                     R"([{"locations":["@self"],"ticket":{}},{"locations":["@second"],"ticket":{}}])",
                     {"@self", "@second"}, {"main", "second"}, {}, 6},
        EndpointCase{"UnreachableThenReachable", R"([{"locations":["@unreachable","@second"],"ticket":{}}])",
                     {"@unreachable"}, {"second"}, {}, 3},
        EndpointCase{"ReachableBeforeTheReuseUri", R"([{"locations":["@second","@reuse"],"ticket":{}}])",
                     {"@second"}, {"second"}, {}, 3},
        EndpointCase{"ReuseUriFirst", R"([{"locations":["@reuse","@second"],"ticket":{}}])",
                     {"arrow-flight-reuse-connection://?"}, {"main"}, {}, 3},
        EndpointCase{"NothingReachable",
                     R"([{"locations":["@unreachable","not a uri"],"ticket":{}},{"locations":["@second"],"ticket":{}}])",
                     {"@unreachable", "@second"}, {"second"},
                     {"Morvane connection error could not connect to an endpoint using any of its URIs"}, 3},
        EndpointCase{"NoTicket", R"([{"locations":["@second"]}])", {"@second"}, {},
                     {"Morvane flight error no flight ticket found"}, 0}),
    [](const auto& info) { return info.param.name; });

struct FaultCase {
    std::string name;
    // The JSON list of faults that the fake service injects into the four-block ticket.
    std::string faults;
    std::vector<std::int64_t> seconds;  // block times after the start, -1 for an error item
    std::string error;                  // the error item's display text begins with it
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, GivesTheBlocksAndErrorsOfTheStream) {
    const FaultCase& c = GetParam();
    // Every case's ticket has four blocks at one-second steps from the default start.
    FakeService service({"--stream-endpoints", R"([{"ticket":{"blocks":4,"faults":)" + c.faults + "}}]"});
    std::vector<BlockItem> items;
    std::vector<std::string> warnings;
    // Collects the client's warnings so the duplicate-drop message can be checked. The sink is
    // cleared right after run so later tests log as usual.
    set_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
        if (level == LogLevel::Warn && target == "morvane::client") warnings.emplace_back(message);
    });
    run([&]() -> asio::awaitable<void> { items = co_await stream_items(service); });
    set_log_sink({});
    std::vector<std::int64_t> seconds;
    for (const auto& item : items) {
        // Block times become whole seconds after kStartNs, and error items become -1.
        seconds.push_back(item ? (item->time - kStartNs) / kSecondNs : -1);
        if (!item) {
            EXPECT_TRUE(item.error().display().starts_with(c.error)) << item.error().display();
        }
    }
    EXPECT_EQ(seconds, c.seconds);
    if (c.name.starts_with("Repeat")) {
        EXPECT_THAT(warnings, ::testing::Each("dropping duplicate block at time 1400000000s0ns from endpoint reuse"));
    }
}

// The cases show how faults reach the reader. A gap leaves its second out. A block whose time
// equals its endpoint's latest one is dropped with a warning, while an older time passes and
// becomes the new latest. A mid-stream end simply stops. An error status, a garbage header, a
// truncated body or a message over the limit gives one error item and ends the stream. A batch
// without rows gives an error item, and reading continues.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTest,
    ::testing::Values(
        FaultCase{"Gap", R"([{"at":2,"kind":"gap"}])", {0, 1, 3, 4}, ""},
        FaultCase{"RepeatDropped", R"([{"at":1,"kind":"repeat"}])", {0, 1, 2}, ""},
        FaultCase{"RepeatTwiceBothDropped", R"([{"at":1,"kind":"repeat"},{"at":2,"kind":"repeat"}])", {0, 1}, ""},
        FaultCase{"OlderTimePasses", R"([{"at":2,"kind":"older"}])", {0, 1, 0, 1}, ""},
        FaultCase{"EndMidStream", R"([{"at":2,"kind":"end"}])", {0, 1}, ""},
        FaultCase{"ErrorStatus", R"([{"at":2,"kind":"error"}])", {0, 1, -1},
                  "Morvane flight error UNAVAILABLE: fake service failure"},
        FaultCase{"BatchWithoutRowsThenMore", R"([{"at":1,"kind":"empty_batch"}])", {0, -1, 1, 2, 3},
                  "error parsing data stream"},
        FaultCase{"GarbageHeaderEndsTheStream", R"([{"at":2,"kind":"garbage_header"}])", {0, 1, -1},
                  "Morvane flight error IPC decode error: "},
        FaultCase{"TruncatedBodyEndsTheStream", R"([{"at":1,"kind":"truncated_body"}])", {0, -1},
                  "Morvane flight error IPC decode error: header announces a body"},
        FaultCase{"MessagePastTheLimit", R"([{"at":1,"kind":"oversize"}])", {0, -1},
                  "Morvane flight error RESOURCE_EXHAUSTED: "}),
    [](const auto& info) { return info.param.name; });

// Both endpoints send times 0 and 1 s. The duplicate check works per endpoint, so all four blocks
// pass, in no fixed order.
TEST(ClientTest, TimesEqualToAnotherEndpointsLatestPass) {
    FakeService service({"--stream-endpoints", R"([{"locations":["@self"],"ticket":{"blocks":2}},)"
                                               R"({"locations":["@second"],"ticket":{"blocks":2}}])"});
    run([&]() -> asio::awaitable<void> {
        const auto items = co_await stream_items(service);
        EXPECT_THAT(times_of(items),
                    ::testing::UnorderedElementsAre(kStartNs, kStartNs, kStartNs + kSecondNs, kStartNs + kSecondNs));
    });
}

TEST(ClientTest, ASilentServiceLetsTheReaderLookUpAndADroppedStreamIsCancelled) {
    // The service sends one block and then goes silent without ending the call.
    FakeService service({"--stream-endpoints", R"([{"ticket":{"blocks":3,"faults":[{"at":1,"kind":"silent"}]}}])"});
    run([&]() -> asio::awaitable<void> {
        const Client client = co_await connected(service);
        auto map = co_await client.get_stream(stream_request());
        EXPECT_TRUE(map);
        if (!map) co_return;
        MergedBlockStream stream(std::move(*map));
        // next_within waits at most the given time and reports either an item or that the wait ran
        // out.
        auto first = co_await stream.next_within(std::chrono::seconds(30));
        EXPECT_TRUE(first.item && *first.item);
        for (int look = 0; look < 3; ++look) {
            const auto started = std::chrono::steady_clock::now();
            // Each 50 ms look must end as waiting while leaving the stream open, so the reader can
            // look again as often as it likes.
            auto silent = co_await stream.next_within(std::chrono::milliseconds(50));
            const auto waited = std::chrono::steady_clock::now() - started;
            EXPECT_TRUE(silent.waiting);
            EXPECT_GE(waited, std::chrono::milliseconds(40));
            EXPECT_LT(waited, std::chrono::milliseconds(100) * 10);  // generous on a loaded machine
        }
    });
    // The stream was dropped at the end of the task: the service sees the call cancelled.
    service.recorded(3);
    EXPECT_EQ(recorded_calls(service, "DoGet cancelled").size(), 1u);
}

}  // namespace
}  // namespace morvane_client
