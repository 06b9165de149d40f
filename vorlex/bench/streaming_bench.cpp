// Speed of the streaming nodes on one second of 20,000 channels (about
// 126 MB of samples): blocks of 1 s passed on whole, of 1/16 s joined and of
// 1.5 s cut into seconds by morvane_1s_accum, and each second turned into
// the per-second input by morvane_to_fw. Bytes counted are sample bytes.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "vorlex/streaming/morvane_to_fw.hpp"
#include "vorlex/streaming/one_second_accumulator.hpp"

namespace {

using morvane_client::BlockChannel;
using morvane_client::kNanosecondsPerSecond;
using morvane_client::Series;
using morvane_client::SeriesBlock;
using morvane_client::StreamDataType;
using vorlex::pelk_loop::MorvaneBundle;

// Start of the first block in nanoseconds; 1,400,000,000 s times 10^9 still fits in int64.
constexpr std::int64_t kStart = 1'400'000'000 * kNanosecondsPerSecond;

struct ChannelKind {
    int count;
    std::int32_t rate;
    StreamDataType type;
};
// 126 MB a second.
constexpr ChannelKind kKinds[] = {
    {15000, 1024, StreamDataType::Float32},
    {4000, 2048, StreamDataType::Float64},
    {1000, 16, StreamDataType::Float32},
};

struct Channel {
    std::string name;
    std::int32_t rate;
    StreamDataType type;
};

// Built once on first call; names are numbered by list.size() across all kinds, so each is unique:
// 15000 Float32 at 1024 Hz, then 4000 Float64 at 2048 Hz, then 1000 Float32 at 16 Hz.
const std::vector<Channel>& channels() {
    static const std::vector<Channel> built = [] {
        std::vector<Channel> list;
        for (const ChannelKind& kind : kKinds) {
            for (int i = 0; i < kind.count; ++i) {
                list.push_back({fmt::format("X1:SYS-SUBSYS_CHANNEL_{:05}_OUT_DQ", list.size()), kind.rate, kind.type});
            }
        }
        return list;
    }();
    return built;
}

std::int64_t second_bytes() {
    std::int64_t bytes = 0;
    for (const Channel& channel : channels()) {
        // Four bytes per Float32 sample and eight per Float64; for kKinds that is 61,440,000 +
        // 65,536,000 + 64,000 = 127,040,000 bytes.
        bytes += channel.rate * (channel.type == StreamDataType::Float64 ? 8 : 4);
    }
    return bytes;
}

std::shared_ptr<const simple_frames::ChannelListSummary> summary() {
    // Built once, so every bundle from blocks points at the same channel list.
    static const auto built = [] {
        auto list = std::make_shared<simple_frames::ChannelListSummary>();
        for (const Channel& channel : channels()) {
            simple_frames::RawChannel raw;
            raw.name = channel.name;
            raw.data_type = channel.type == StreamDataType::Float64 ? ifo_stream::DataType::Float64
                                                                    : ifo_stream::DataType::Float32;
            raw.data_rate = channel.rate;
            list->channels.push_back(std::move(raw));
        }
        return std::shared_ptr<const simple_frames::ChannelListSummary>(std::move(list));
    }();
    return built;
}

// `parts` blocks covering `seconds` seconds from `time`.
std::vector<pipeline::Item<MorvaneBundle>> blocks(std::int64_t time, int seconds, int parts) {
    std::vector<pipeline::Item<MorvaneBundle>> made;
    for (int part = 0; part < parts; ++part) {
        // Part start times use integer nanoseconds: with 1 second in 16 parts, part 3 starts
        // 187,500,000 ns after `time`.
        SeriesBlock block(time + kNanosecondsPerSecond * seconds * part / parts);
        for (const Channel& channel : channels()) {
            // Samples per part are rate times seconds over parts, truncated: 3 seconds in 2 parts
            // gives 1536 at 1024 Hz and 24 at 16 Hz; 16 parts of 1 s give 1 at 16 Hz.
            const auto count = static_cast<std::size_t>(channel.rate * seconds / parts);
            Series series = channel.type == StreamDataType::Float64 ? Series(std::vector<double>(count, 1.0))
                                                                    : Series(std::vector<float>(count, 1.0f));
            block.channels.emplace(channel.name, BlockChannel{channel.name, channel.rate, channel.type});
            block.series.emplace(channel.name, std::move(series));
        }
        made.push_back(std::make_shared<const MorvaneBundle>(MorvaneBundle{std::move(block), summary(), 0}));
    }
    return made;
}

// Feeds blocks of `seconds` / `parts` seconds; counts the seconds sent.
void accumulate(benchmark::State& state, int seconds, int parts) {
    std::int64_t sent = 0;
    std::int64_t time = kStart;
    // One accumulator lives across iterations, so data left over from one iteration's blocks joins
    // the next iteration's.
    vorlex::pelk_loop::OneSecondAccumulator accumulator;
    for (auto _ : state) {
        // Building blocks is kept out of the timing; `time` advances by the span covered so
        // successive iterations continue one gapless stream.
        state.PauseTiming();
        auto input = blocks(time, seconds, parts);
        time += seconds * kNanosecondsPerSecond;
        state.ResumeTiming();
        std::vector<pipeline::Item<MorvaneBundle>> output;
        for (auto& bundle : input) {
            // A block may yield no second, one, or several; all are gathered into `output`.
            auto seconds = vorlex::pelk_loop::accumulate_block(accumulator, std::move(bundle));
            if (!seconds) state.SkipWithError("accumulation failed");
            else output.insert(output.end(), seconds->begin(), seconds->end());
        }
        sent += static_cast<std::int64_t>(output.size());
        // The seconds sent are released by the nodes below, not here.
        state.PauseTiming();
        // Freeing seconds and blocks is paused out of the timing, so only accumulation is
        // measured.
        output.clear();
        input.clear();
        state.ResumeTiming();
    }
    // Only whole seconds sent are counted, each at the sample bytes of one second; data still held
    // by the accumulator at the end adds nothing.
    state.SetBytesProcessed(sent * second_bytes());
    state.counters["seconds_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}

void BM_AccumulateWholeSeconds(benchmark::State& state) { accumulate(state, 1, 1); }
// Sixteen blocks of 62.5 ms per iteration, each joined onto the open second.
void BM_AccumulateSixteenths(benchmark::State& state) { accumulate(state, 1, 16); }
// Two blocks of 1.5 s per iteration; the first ends halfway into a second, so the accumulator must
// split it and carry the rest.
void BM_AccumulateOneAndAHalfSeconds(benchmark::State& state) { accumulate(state, 3, 2); }

void BM_ConvertSecond(benchmark::State& state) {
    // One second built once outside the loop; every iteration converts the same bundle.
    auto second = blocks(kStart, 1, 1).front();
    for (auto _ : state) {
        auto converted = vorlex::pelk_loop::morvane_to_fw_data(*second);
        if (!converted) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(converted);
    }
    // Each iteration converts one full second, so bytes are iterations times second_bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * second_bytes());
}

BENCHMARK(BM_AccumulateWholeSeconds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AccumulateSixteenths)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AccumulateOneAndAHalfSeconds)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
