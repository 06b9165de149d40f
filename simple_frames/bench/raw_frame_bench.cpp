// Speed of the frame-file encoder on a realistic raw frame: 2,000 channels
// at 16 Hz to 16 kHz, 16-bit and 32-bit integers and 32-bit and 64-bit
// floating point, 16 seconds of noise-like data, written with its MD5 file.
// One writer, and several writers each on its own frame at the same time;
// and the same frame read back and checked by our own reader.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gwf/frame_reader.hpp"
#include "gwf/vector_decoder.hpp"
#include "noise.hpp"
#include "simple_frames/frame_file.hpp"
#include "simple_frames/raw_frame.hpp"

namespace {

// With 16 rates and 4 types, the channel pattern repeats every 64 channels.
constexpr int kChannels = 2000;
constexpr std::int32_t kSeconds = 16;
// Rates of 16 neighbouring channels: mostly slow, a few fast ones.
constexpr int kRates[16] = {16,  16,  16,  16,  16,   16,   16,   16,
                            256, 256, 256, 512, 512, 2048, 2048, 16384};
// Pairs each stream data type with the matching vector type, so the bytes written and the element
// size used to fill them agree.
struct SampleType {
    ifo_stream::DataType data_type;
    gwf::VectType vect_type;
};
constexpr SampleType kTypes[4] = {{ifo_stream::DataType::Int16, gwf::VectType::Int16},
                                  {ifo_stream::DataType::Int32, gwf::VectType::Int32},
                                  {ifo_stream::DataType::Float32, gwf::VectType::Float32},
                                  {ifo_stream::DataType::Float64, gwf::VectType::Float64}};

struct Workload {
    simple_frames::ChannelListSummary summary;
    // samples[j] is the byte image for summary.channels[j]; the two stay index-aligned.
    std::vector<std::vector<std::byte>> samples;  // one frame's bytes per channel
    std::uint64_t sample_bytes = 0;
};

// Built once on first use, as a function-local static, and shared read-only by every benchmark and
// thread.
const Workload& workload() {
    static const Workload built = [] {
        Workload w;
        for (int i = 0; i < kChannels; ++i) {
            // The rate cycles every channel and the type every 16. Channel 15 is 16384 Hz Int16;
            // channel 37 is kRates[5] = 16 Hz and kTypes[(37 / 16) % 4] = kTypes[2], Float32.
            const int rate = kRates[i % 16];
            const SampleType type = kTypes[(i / 16) % 4];
            w.summary.channels.push_back(simple_frames::RawChannel{
                fmt::format("X1:SYS-SUBSYS_CHANNEL_{:05}_OUT_DQ", i), type.data_type,
                static_cast<std::uint32_t>(i), rate, 1.0f, 1.0f, 0.0f, "counts"});
            // Samples for the whole frame: a 16384 Hz channel holds 16384 × 16 = 262144.
            const std::size_t n = static_cast<std::size_t>(rate) * kSeconds;
            std::vector<std::byte> bytes(n * gwf::element_size(type.vect_type));
            gwf::testing::store_samples(type.vect_type,
                                        gwf::testing::detector_noise(n, static_cast<unsigned>(i)),
                                        bytes);
            w.sample_bytes += bytes.size();
            w.samples.push_back(std::move(bytes));
        }
        return w;
    }();
    return built;
}

// The workload as one raw frame, ready to be written.
std::expected<simple_frames::FrameData, simple_frames::Error> workload_frame() {
    const Workload& w = workload();
    auto frame = simple_frames::new_raw_frame(simple_frames::new_h1_detector(), kSeconds, w.summary,
                                              1, simple_frames::StatusVectorPolicy::FastChannelsOnly);
    if (frame) {
        for (std::size_t j = 0; j < w.samples.size(); ++j) {
            // Relies on channel j of the frame having the same size as samples[j], since both come
            // from the same summary.
            std::memcpy(frame->channels()[j].data.data(), w.samples[j].data(), w.samples[j].size());
        }
    }
    return frame;
}

void BM_WriteRawFrame(benchmark::State& state) {
    const Workload& w = workload();
    auto frame = workload_frame();
    if (!frame) {
        state.SkipWithError(frame.error().text.c_str());
        return;
    }
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("raw-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    // The directory is shared by all threads, but each thread writes under its own prefix, so
    // concurrent writers do not collide.
    const std::string prefix = fmt::format("X-X1_R{}", state.thread_index());
    double file_bytes = 0;
    for (auto _ : state) {
        auto written = simple_frames::write_frame_file(*frame, dir.string(), prefix, 1300000000);
        if (!written) {
            state.SkipWithError(written.error().text.c_str());
            break;
        }
        // Only the last file's size is kept; every iteration writes the same frame.
        file_bytes = static_cast<double>(written->file_size);
    }
    // The ratio is raw sample bytes over file bytes, averaged over threads.
    state.counters["ratio"] = benchmark::Counter(static_cast<double>(w.sample_bytes) / file_bytes,
                                                 benchmark::Counter::kAvgThreads);
    // Throughput is counted in sample bytes, not in file bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(w.sample_bytes));
    // Thread 0 alone removes the shared directory.
    if (state.thread_index() == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

// Real time is measured because with several threads CPU time would add up across them.
BENCHMARK(BM_WriteRawFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4);

// Reading such a frame back with our own reader, every checksum verified and
// every vector decoded, as `vorlex-frame-dump --check` does: MB/s of the
// file, and "decoded" in bytes of samples per second. The file is read from
// the page cache.
void BM_ReadAndCheckRawFrame(benchmark::State& state) {
    auto frame = workload_frame();
    if (!frame) {
        state.SkipWithError(frame.error().text.c_str());
        return;
    }
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("read-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    // Written once; each iteration then reads the same file.
    const auto written = simple_frames::write_frame_file(*frame, dir.string(), "X-X1_R", 1300000000);
    if (!written) {
        state.SkipWithError(written.error().text.c_str());
        return;
    }
    std::uint64_t decoded = 0;
    for (auto _ : state) {
        gwf::FrameFileReader reader;
        auto file = reader.read_file(written->temp_path);
        // A read counts as sound only if it parses, holds one frame and every vector decodes; the
        // callback returns false at the first decode that fails.
        const bool sound = file.has_value() && file->frames.size() == 1 &&
                           gwf::for_each_vector(*file, [&](const std::string&, const gwf::StoredVect& v) {
                               auto out = gwf::decode_vector(*file, v);
                               if (out) {
                                   // decoded sums element counts over all iterations and is
                                   // reported as a rate.
                                   decoded += out->elements.size();
                               }
                               return out.has_value();
                           });
        if (!sound) {
            state.SkipWithError("the frame did not read back");
            break;
        }
    }
    // Throughput here is file bytes read, not sample bytes.
    state.SetBytesProcessed(state.iterations() * written->file_size);
    state.counters["decoded"] = benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate,
                                                   benchmark::Counter::kIs1024);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

BENCHMARK(BM_ReadAndCheckRawFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Per-channel cost: 50,000 slow channels, 16 Hz for 16 s each.
void BM_WriteManySlowChannels(benchmark::State& state) {
    simple_frames::ChannelListSummary summary;
    for (std::uint32_t i = 0; i < 50000; ++i) {
        summary.channels.push_back(simple_frames::RawChannel{
            fmt::format("X1:SYS-SLOW_CHANNEL_{:05}_OUT", i), kTypes[i % 4].data_type, i, 16, 1.0f,
            1.0f, 0.0f, "counts"});
    }
    auto frame = simple_frames::new_raw_frame(simple_frames::new_h1_detector(), kSeconds, summary,
                                              1, simple_frames::StatusVectorPolicy::FastChannelsOnly);
    std::uint64_t sample_bytes = 0;
    for (std::size_t j = 0; j < summary.channels.size(); ++j) {
        const auto& view = frame->channels()[j];
        // Fills each channel in place with 16 × 16 = 256 samples, seeded by its index.
        gwf::testing::store_samples(kTypes[j % 4].vect_type,
                                    gwf::testing::detector_noise(16 * kSeconds, j), view.data);
        sample_bytes += view.data.size();
    }
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("slow-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    for (auto _ : state) {
        if (!simple_frames::write_frame_file(*frame, dir.string(), "X-X1_S", 1300000000)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    // Channels written per second: 50,000 per iteration, divided by the time.
    state.counters["channels_per_second"] = benchmark::Counter(
        static_cast<double>(summary.channels.size()) * state.iterations(), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample_bytes));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

BENCHMARK(BM_WriteManySlowChannels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
