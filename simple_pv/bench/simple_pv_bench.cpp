// Cost of one server update: sampling every variable, and posting monitors
// to a client subscribed to all of them.

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <string>
#include <vector>

#include "server.hpp"
#include "simple_pv_testing/raw_client.hpp"

namespace {

using simple_pv::Server;

// Holds a server with prefix "B:" and count int32 variables _V0, _V1, …; their limits of ±1e9 keep
// the small counts written here out of alarm, and false is the flag the C interface passes for a
// read_only descriptor.
struct Fixture {
    explicit Fixture(int count) : values(static_cast<std::size_t>(count)) {
        // value() throws when the server cannot be created, which ends the benchmark run.
        server = std::move(Server::create("B:", simple_pv_testing::free_port()).value());
        for (int i = 0; i < count; ++i) {
            server->add("_V" + std::to_string(i), &values[static_cast<std::size_t>(i)],
                        simple_pv::Limits{1e9, -1e9, 1e9, -1e9}, false);
        }
    }
    // Each value goes up by one, so every variable has changed when the next update samples it;
    // atomic_ref matches the atomic loads the server reads with.
    void change_all() {
        for (auto& v : values) std::atomic_ref(v).fetch_add(1);
    }
    std::vector<std::int32_t> values;
    std::unique_ptr<Server> server;
};

// With no clients, an update only samples the variables.
void BM_UpdateWithoutClients(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        f.change_all();
        f.server->update();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateWithoutClients)->Arg(100)->Arg(1000)->Arg(5000);

// One raw client opens a channel to every variable and subscribes to each, so one update posts up
// to count monitors.
void BM_UpdatePostingMonitors(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Fixture f(count);
    simple_pv_testing::RawClient client(f.server->tcp_port());
    // The circuit reads the mask from payload bytes 12 and 13 as a big-endian number, so setting
    // byte 13 to 1 gives mask 1, value changes only.
    std::vector<std::uint8_t> value_mask(16);
    value_mask[13] = 1;
    for (int i = 0; i < count; ++i) {
        const auto sid = static_cast<std::uint32_t>(i + 1);
        client.send(simple_pv_testing::message(18, 0, 0, sid, 13,
                                               simple_pv_testing::name_payload("B:_V" + std::to_string(i))));
        client.send(simple_pv_testing::message(1, 19, 1, sid, sid, value_mask));
        // Every 100 channels the server handles the queued requests and the replies are read, so
        // the output waiting for this client stays small.
        if (i % 100 == 99) {
            f.server->update();
            client.receive(1000, 0);
        }
    }
    f.server->update();
    std::vector<std::uint8_t> sink(1 << 20);
    std::size_t bytes = 0;
    // Only change_all and update are timed; reading the monitors off the socket is paused.
    for (auto _ : state) {
        f.change_all();
        f.server->update();
        state.PauseTiming();
        // The socket is drained without blocking until nothing is left, so the server can always
        // send the next round.
        for (ssize_t n; (n = recv(client.fd(), sink.data(), sink.size(), MSG_DONTWAIT)) > 0;) {
            bytes += static_cast<std::size_t>(n);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["bytes_per_update"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UpdatePostingMonitors)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
