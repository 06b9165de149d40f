// Decoding one second of 20,000 channels (about 126 MB of body): our IPC
// reader and decode_data_batch on a batch that the fake service wrote.
// Reports MB/s of body and the allocations made per block.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "arrow_flight/stream_reader.hpp"
#include "fake_service.hpp"
#include "morvane_client/protocol.hpp"

namespace {

std::atomic<std::size_t> allocations{0};

// 15,000 float32 channels at 2048 Hz and 5,000 float64 channels at 64 Hz.
std::string one_second_ticket() {
    std::string names;
    for (int i = 0; i < 20'000; ++i) {
        if (!names.empty()) names += ",";
        names += i < 15'000 ? "\"X1:BENCH-FLOAT32_2048_" + std::to_string(i) + "\""
                            : "\"X1:BENCH-FLOAT64_64_" + std::to_string(i) + "\"";
    }
    return R"({"kind":"data","blocks":1,"nulls":false,"channels":[)" + names + "]}";
}

const std::vector<arrow_flight::testing::FlightDataMessage>& one_second() {
    static const auto messages = arrow_flight::testing::fake_service_reply(one_second_ticket());
    return messages;
}

void DecodeOneSecondOf20000Channels(benchmark::State& state) {
    const auto& messages = one_second();
    arrow_flight::IpcStreamReader reader;
    if (!reader.read(messages.at(0).header, messages.at(0).body)) {
        state.SkipWithError("schema not read");
        return;
    }
    const auto& batch_message = messages.at(1);
    std::size_t counted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string body = batch_message.body;  // the reader consumes the body, as gRPC hands it over
        state.ResumeTiming();
        const std::size_t before = allocations.load();
        auto batch = reader.read(batch_message.header, std::move(body));
        if (!batch || !*batch) {
            state.SkipWithError("batch not read");
            return;
        }
        auto block = morvane_client::decode_data_batch({"bench", std::move(**batch)});
        benchmark::DoNotOptimize(block);
        if (!block.second || block.second->series.size() != 20'000) {
            state.SkipWithError("block not decoded");
            return;
        }
        { auto released = std::move(block); }
        counted += allocations.load() - before;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(batch_message.body.size()) * state.iterations());
    state.counters["body_MB"] = static_cast<double>(batch_message.body.size()) / 1e6;
    state.counters["schema_MB"] = static_cast<double>(messages.at(0).header.size()) / 1e6;
    state.counters["allocs_per_block"] = static_cast<double>(counted) / static_cast<double>(state.iterations());
}

BENCHMARK(DecodeOneSecondOf20000Channels)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

// Counts every allocation of the process; the replacements pair malloc and
// free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

BENCHMARK_MAIN();
