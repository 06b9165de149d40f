// Speed of the front-end input's per-cycle and per-second work.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ifo_stream/buffer_layout.hpp"
#include "ifo_stream/channel_config.hpp"
#include "ifo_stream/cksum.hpp"
#include "ifo_stream/cycle_writer.hpp"
#include "ifo_stream/second_samples.hpp"

namespace {

using namespace ifo_stream;

// `channels` channels dealt to `dcus` DCUs, rates 16, 256, 2048 and 16384 in turn, Float32.
ChannelList make_list(int channels, int dcus) {
    // Channels are dealt round-robin, so channel k goes to DCU 1 + k % dcus, and each DCU's
    // channels are packed back to back using a running offset per DCU. Index 0 of offsets is
    // unused because DCU ids start at 1. With 16 DCUs, channels 0–15 run at 16 Hz and 16–31 at 256
    // Hz, and a 2048 Hz channel takes 2048 / 16 × 4 = 512 bytes.
    ChannelList list;
    std::vector<std::uint64_t> offsets(dcus + 1, 0);
    const int rates[] = {16, 256, 2048, 16384};
    for (int k = 0; k < channels; ++k) {
        IFOChannel c;
        c.name = "X1:BENCH-" + std::to_string(k);
        c.dcu_id = std::uint8_t(1 + k % dcus);
        c.data_type = DataType::Float32;
        c.data_rate = rates[(k / dcus) % 4];
        c.bytes_per_cycle = std::uint64_t(c.data_rate / 16) * 4;
        c.offset = offsets[c.dcu_id];
        offsets[c.dcu_id] += c.bytes_per_cycle;
        list.channels.push_back(c);
    }
    return list;
}

std::vector<std::uint64_t> dcu_bytes(const ChannelList& list, int dcus) {
    std::vector<std::uint64_t> bytes(dcus + 1, 0);
    // Each DCU's data size is the end of its furthest channel, and entry 0 stays 0.
    for (const auto& c : list.channels) bytes[c.dcu_id] = std::max(bytes[c.dcu_id], c.offset + c.bytes_per_cycle);
    return bytes;
}

void BM_ParseCycleBlock(benchmark::State& state) {
    const int dcus = 16;
    auto list = make_list(int(state.range(0)), dcus);
    auto bytes = dcu_bytes(list, dcus);
    std::uint64_t total = 0;
    std::vector<DcuCycleRecord> records(dcus);
    for (int d = 0; d < dcus; ++d) {
        records[d].header = {std::uint32_t(d + 1), 1, 2, 0, 1400000000, 0, 0};
        records[d].data.resize(bytes[d + 1]);
        total += bytes[d + 1];
    }
    // The buffer holds its header plus 16 blocks, each with room for a block header, every DCU's
    // data and 64 spare bytes. It is backed by 64-bit words rounded up, so the mapping is 8-byte
    // aligned.
    const std::uint64_t size = layout::kBufferHeaderBytes + 16 * (layout::kCycleBlockHeaderBytes + total + 64);
    std::vector<std::uint64_t> storage(size / 8 + 1);
    auto writer = CycleWriter::attach(storage.data(), size);
    (void)writer->write_block(3, records);
    writer->publish(3);
    const auto view = BufferView::of_mapping(storage.data(), size);
    // Block 3 is written and published once beforehand, so each iteration parses the same block
    // and only parsing is timed.
    for (auto _ : state) {
        auto cycle = parse_cycle_block(view, 3);
        benchmark::DoNotOptimize(cycle);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * total));
    state.counters["bytes_per_cycle"] = double(total);
}
BENCHMARK(BM_ParseCycleBlock)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// One second of samples for every channel, as DataStream::next_second builds it.
void BM_SecondSamples(benchmark::State& state) {
    const int dcus = 16;
    auto list = make_list(int(state.range(0)), dcus);
    auto bytes = dcu_bytes(list, dcus);
    PublishedSecond second;
    second.gps = 1400000000;
    // All 16 slots get a record for every DCU with the same GPS second, so every channel finds
    // data in each slot.
    for (std::size_t c = 0; c < 16; ++c) {
        second.slots[c] = std::make_unique<DcuEntries>();
        for (int d = 1; d <= dcus; ++d) {
            DcuCycleRecord record;
            record.header = {std::uint32_t(d), 1, 2, 0, second.gps, 0, 0};
            record.data.resize(bytes[d]);
            (*second.slots[c])[d] = std::move(record);
        }
    }
    std::uint64_t samples = 0;
    // The samples per second are the sum of the channels' rates.
    for (const auto& c : list.channels) samples += std::uint64_t(c.data_rate);
    DcuStatusTable table{};
    for (auto _ : state) {
        std::vector<ChannelSamples> result;
        result.reserve(list.channels.size());
        for (const auto& channel : list.channels) result.push_back(build_channel_samples(channel, second, 1));
        fill_dcu_status_table(second, table);
        benchmark::DoNotOptimize(result);
    }
    state.counters["samples_per_second"] = double(samples);
}
BENCHMARK(BM_SecondSamples)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Loading a master file of 16 DCUs with the given number of channels.
void BM_LoadChannelConfig(benchmark::State& state) {
    // The process id in the directory name keeps concurrent runs from sharing files.
    const auto dir = std::filesystem::temp_directory_path() / ("ifo_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const int channels = int(state.range(0));
    std::ofstream master(dir / "master");
    for (int d = 1; d <= 16; ++d) {
        auto path = dir / ("x1bench" + std::to_string(d) + ".ini");
        std::ofstream ini(path);
        ini << "[default]\ndcuid=" << d << "\nifoid=0\ndatatype=4\ndatarate=2048\nunits=V\n";
        // Channel k goes to the file of DCU k % 16 + 1, so 1000 channels give 62 or 63 sections
        // per file. The master lists one ini path per line.
        for (int k = d - 1; k < channels; k += 16) ini << "[X1:BENCH-" << k << "]\nchnnum=" << 40000 + k << "\n";
        master << path.string() << "\n";
    }
    // The master is closed before loading so its lines are flushed to disk.
    master.close();
    for (auto _ : state) {
        auto list = load_channel_config(dir / "master");
        benchmark::DoNotOptimize(list);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadChannelConfig)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_Cksum(benchmark::State& state) {
    // The checksum runs over one MiB of identical bytes on each iteration.
    std::string bytes(1 << 20, 'x');
    for (auto _ : state) benchmark::DoNotOptimize(cksum(bytes));
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Cksum);

}  // namespace

BENCHMARK_MAIN();
