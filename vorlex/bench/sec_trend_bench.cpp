// dq_sec_trend's cost per simulated second: the channel mix of
// vorlex-bench-ingest (rates 16, 256, 2048, 16384 Hz dealt out in turn;
// Int16, Int32, Float32, Float64), at 20,000 and 50,000 channels, on the
// node's thread alone and split over its helpers. "CPU" is the whole
// process's CPU time per second of data, helpers included.
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "vorlex/trends/second_trend_node.hpp"

namespace {

using ifo_stream::ChannelSamples;
using vorlex::input_loop::InputLoopOutput;

template <typename T>
std::vector<T> noise(std::size_t count, std::uint64_t seed) {
    std::vector<T> values(count);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (T& value : values) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto bits = static_cast<std::int64_t>(state >> 33) - (std::int64_t{1} << 30);
        if constexpr (std::is_floating_point_v<T>) {
            value = static_cast<T>(bits) / 1024;
        } else {
            value = static_cast<T>(bits);
        }
    }
    return values;
}

// Channel j gets rate rates[j % 4] and type (j / 4) % 4 of Int16, Int32,
// Float32, Float64, or `only_type` for all.
InputLoopOutput second_of(std::size_t channels, std::array<std::size_t, 4> rates = {16, 256, 2048, 16384},
                          int only_type = -1) {
    auto list = std::make_shared<std::vector<ChannelSamples>>();
    list->reserve(channels);
    for (std::size_t j = 0; j < channels; ++j) {
        ChannelSamples c;
        const std::size_t rate = rates[j % 4];
        switch (only_type < 0 ? j / 4 % 4 : static_cast<std::size_t>(only_type)) {
            case 0: c.samples = noise<std::int16_t>(rate, j); break;
            case 1: c.samples = noise<std::int32_t>(rate, j); break;
            case 2: c.samples = noise<float>(rate, j); break;
            default: c.samples = noise<double>(rate, j); break;
        }
        c.name = fmt::format("X1:BENCH-CHANNEL_{:05}", j);
        list->push_back(std::move(c));
    }
    InputLoopOutput second;
    second.channel_list = std::make_shared<const simple_frames::ChannelListSummary>();
    second.channels = std::move(list);
    second.gps = 1300000000;
    return second;
}

void BM_SecTrend(benchmark::State& state) {
    const auto channels = static_cast<std::size_t>(state.range(0));
    const auto helpers = static_cast<std::size_t>(state.range(1));
    const InputLoopOutput second = second_of(channels);
    std::size_t samples = 0;
    for (const auto& c : *second.channels) samples += ifo_stream::sample_count(c.samples);
    vorlex::trends::SecondTrender trender(vorlex::trends::TrendSource::FrontEnd, helpers);
    for (auto _ : state) {
        auto output = trender.step(second);
        benchmark::DoNotOptimize(output);
    }
    state.counters["samples_per_second"] = static_cast<double>(samples);
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One type at 16384 Hz on the node's thread alone: the cost of a sample of
// each type.
void BM_SecTrendOneType(benchmark::State& state) {
    const InputLoopOutput second = second_of(1000, {16384, 16384, 16384, 16384}, static_cast<int>(state.range(0)));
    vorlex::trends::SecondTrender trender(vorlex::trends::TrendSource::FrontEnd, 0);
    for (auto _ : state) {
        auto output = trender.step(second);
        benchmark::DoNotOptimize(output);
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(1000.0 * 16384, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SecTrendOneType)->ArgName("int16_int32_float32_float64")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_SecTrend)
    ->ArgNames({"channels", "helpers"})
    ->Args({20000, 0})
    ->Args({20000, 3})
    ->Args({50000, 0})
    ->Args({50000, 3})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
