// Speed of writing frame files: whole raw frames (one writer, and several
// frames in parallel), the compression steps on their own, zlib level 1 by
// libdeflate against zlib itself, and the two checksums.

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gwf/compression.hpp"
#include "gwf/crc.hpp"
#include "gwf/frame_writer.hpp"
#include "gwf/md5.hpp"
#include "gwf/sink.hpp"

namespace {

// 2000 channels of 16 seconds make up the single frame the whole-frame benchmarks write.
constexpr int kChannels = 2000;
constexpr int kSeconds = 16;
// Rates of 16 neighbouring channels: mostly slow, a few fast ones.
constexpr int kRates[16] = {16, 16, 16, 16, 16, 16, 16, 16, 256, 256, 256, 512, 512, 2048, 2048,
                            16384};
// Channel i gets rate kRates[i % 16] and type kTypes[(i / 16) % 4], so channels 0 to 15 are Int16,
// 16 to 31 Int32, and each group has the same mix of rates.
constexpr gwf::VectType kTypes[4] = {gwf::VectType::Int16, gwf::VectType::Int32,
                                     gwf::VectType::Float32, gwf::VectType::Float64};

// ADC-like noise: a slow wave plus Gaussian noise, in counts.
std::vector<double> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 40.0);
    // seed % 7 picks one of seven wave steps from 0.001 to 0.007, so neighbouring channels differ.
    const double step = 0.001 * (1 + seed % 7);
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A wave of amplitude 800 counts plus Gaussian noise with a standard deviation of 40.
        out[i] = 800.0 * std::sin(step * static_cast<double>(i)) + gauss(rng);
    }
    return out;
}

// Writes the counts at each type's scale: Int16 rounded as they are, Int32 times 64 and rounded,
// Float32 times 1.7e-3, and any other type as a double times 3.1e-9. The vector must already hold
// values.size() elements, since writes go straight into data.
void store(gwf::Vect& vect, const std::vector<double>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        std::byte* at = vect.data.data() + i * gwf::element_size(vect.type);
        const auto put = [&](auto x) { std::memcpy(at, &x, sizeof x); };
        switch (vect.type) {
        case gwf::VectType::Int16: put(static_cast<std::int16_t>(std::lround(v))); break;
        case gwf::VectType::Int32: put(static_cast<std::int32_t>(std::lround(v * 64))); break;
        case gwf::VectType::Float32: put(static_cast<float>(v * 1.7e-3)); break;
        default: put(v * 3.1e-9); break;
        }
    }
}

gwf::Vect noise_vector(gwf::VectType type, std::size_t n, unsigned seed) {
    auto vect = gwf::make_vector("", type, {{n, 1.0, 0.0, "time"}}, "");
    store(*vect, noise(n, seed));
    return std::move(*vect);
}

// sample_bytes sums only the ADC data bytes, not the aux vectors. It is the uncompressed size
// behind the ratio and throughput.
struct RawFrame {
    gwf::FrameH frame;
    std::uint64_t sample_bytes = 0;
};

const RawFrame& raw_frame() {
    // Built on the first call as a function-local static, which C++ initialises once even when
    // threads call together. Every benchmark and thread then shares this frame read-only.
    static const RawFrame built = [] {
        RawFrame r;
        r.frame.name = "KOVA";
        r.frame.dt = kSeconds;
        r.frame.history.push_back({"", 0, "framebuilder, framecpp-2.8.1"});
        r.frame.raw_data.emplace();
        for (int i = 0; i < kChannels; ++i) {
            const int rate = kRates[i % 16];
            const gwf::VectType type = kTypes[(i / 16) % 4];
            gwf::AdcData adc;
            adc.name = fmt::format("X1:SYS-SUBSYS_CHANNEL_{:05}_OUT_DQ", i);
            adc.channel_number = static_cast<std::uint32_t>(i);
            adc.sample_rate = rate;
            adc.units = "counts";
            // rate * 16 samples, e.g. 4096 for channel 8 at rate 256; the channel index is the
            // noise seed.
            adc.data = noise_vector(type, static_cast<std::size_t>(rate) * kSeconds, i);
            adc.data.name = adc.name;
            // Channels faster than 16 Hz also get a 16 per second Int16 aux vector named
            // dataValid.
            if (rate > 16) {
                auto valid = gwf::make_vector("dataValid", gwf::VectType::Int16,
                                              {{16 * kSeconds, 1.0 / 16, 0.0, ""}}, "");
                adc.aux = std::move(*valid);
            }
            r.sample_bytes += adc.data.data.size();
            r.frame.raw_data->adc.push_back(std::move(adc));
        }
        return r;
    }();
    return built;
}

// Accepts every write and reports success, so the MD5 variant measures encoding and hashing with
// no I/O.
class NullSink final : public gwf::Sink {
public:
    std::expected<void, gwf::Error> write(std::span<const std::byte>) override { return {}; }
};

// A frame written through the MD5 tap; `to_file` adds the file system.
void write_raw_frame(benchmark::State& state, bool to_file) {
    const RawFrame& raw = raw_frame();
    // The process id and thread index in the name give parallel threads separate files.
    const auto path = std::filesystem::temp_directory_path() /
                      fmt::format("gwf-bench-{}-{}.gwf", ::getpid(), state.thread_index());
    for (auto _ : state) {
        NullSink null;
        std::optional<gwf::FileSink> file;
        // A new FileSink on each pass, so each iteration writes the file anew.
        if (to_file) {
            file.emplace(std::move(*gwf::FileSink::create(path)));
        }
        // The MD5 sink wraps whichever sink is used, so both variants hash the whole output.
        gwf::Md5Sink md5(file ? static_cast<gwf::Sink&>(*file) : null);
        auto writer = gwf::FrameStreamWriter::create(
            md5, {gwf::CompressionScheme::ZeroSuppressOtherwiseGzip, 1});
        // A failed write, writer close or file close ends the benchmark with an error.
        if (!writer->write_frame(raw.frame) || !writer->close() || (file && !file->close())) {
            state.SkipWithError("write failed");
            break;
        }
        benchmark::DoNotOptimize(md5.digest());
        // Uncompressed sample bytes over bytes the writer produced, averaged across threads by
        // kAvgThreads.
        state.counters["ratio"] = benchmark::Counter(
            static_cast<double>(raw.sample_bytes) / static_cast<double>(writer->bytes_written()),
            benchmark::Counter::kAvgThreads);
    }
    // Removed once after the loop; every iteration writes the same path.
    std::filesystem::remove(path);
    // Throughput counts sample bytes, not the bytes written.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.sample_bytes));
}

void BM_RawFrameToMd5(benchmark::State& state) { write_raw_frame(state, false); }
void BM_RawFrameToFile(benchmark::State& state) { write_raw_frame(state, true); }

// Real time at 1 and 4 threads shows how whole-frame writes scale.
BENCHMARK(BM_RawFrameToMd5)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_RawFrameToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);

constexpr std::size_t kVectorSamples = 16384 * 16;

// state.range(0) carries a VectType as an int, here Int16 and Int32, the types that take zero
// suppression.
void BM_ZeroSuppress(benchmark::State& state) {
    const auto type = static_cast<gwf::VectType>(state.range(0));
    const gwf::Vect vect = noise_vector(type, kVectorSamples, 11);
    auto encoder = gwf::VectorEncoder::create({gwf::CompressionScheme::ZeroSuppressOtherwiseGzip, 1});
    std::size_t size = 0;
    for (auto _ : state) {
        size = encoder->encode(vect).bytes.size();
        benchmark::DoNotOptimize(size);
    }
    // The size kept is from the last iteration; every pass encodes the same vector.
    state.counters["ratio"] = static_cast<double>(vect.data.size()) / static_cast<double>(size);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(vect.data.size()));
}
BENCHMARK(BM_ZeroSuppress)
    ->Arg(static_cast<int>(gwf::VectType::Int16))
    ->Arg(static_cast<int>(gwf::VectType::Int32));

// zlib format at level 1: libdeflate, as the writer uses it, against zlib.
void BM_Level1Libdeflate(benchmark::State& state) {
    const auto type = static_cast<gwf::VectType>(state.range(0));
    const gwf::Vect vect = noise_vector(type, kVectorSamples, 12);
    // libdeflate_zlib_compress gives 0 when the result would not fit in out, which holds the input
    // size plus 1024 bytes.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    std::vector<std::byte> out(vect.data.size() + 1024);
    std::size_t size = 0;
    for (auto _ : state) {
        size = libdeflate_zlib_compress(compressor, vect.data.data(), vect.data.size(), out.data(),
                                        out.size());
        benchmark::DoNotOptimize(size);
    }
    // Freed after timing, so allocation stays out of the measurement.
    libdeflate_free_compressor(compressor);
    state.counters["ratio"] = static_cast<double>(vect.data.size()) / static_cast<double>(size);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(vect.data.size()));
}

void BM_Level1Zlib(benchmark::State& state) {
    const auto type = static_cast<gwf::VectType>(state.range(0));
    const gwf::Vect vect = noise_vector(type, kVectorSamples, 12);
    std::vector<Bytef> out(compressBound(vect.data.size()));
    uLongf size = 0;
    for (auto _ : state) {
        // Reset each pass because compress2 overwrites size with the compressed length;
        // compressBound sized out for this input.
        size = out.size();
        compress2(out.data(), &size, reinterpret_cast<const Bytef*>(vect.data.data()),
                  vect.data.size(), 1);
        benchmark::DoNotOptimize(size);
    }
    state.counters["ratio"] = static_cast<double>(vect.data.size()) / static_cast<double>(size);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(vect.data.size()));
}

BENCHMARK(BM_Level1Libdeflate)
    ->Arg(static_cast<int>(gwf::VectType::Float32))
    ->Arg(static_cast<int>(gwf::VectType::Float64))
    ->Arg(static_cast<int>(gwf::VectType::Int16));
BENCHMARK(BM_Level1Zlib)
    ->Arg(static_cast<int>(gwf::VectType::Float32))
    ->Arg(static_cast<int>(gwf::VectType::Float64))
    ->Arg(static_cast<int>(gwf::VectType::Int16));

// 16 MiB of one repeated byte go through a single Md5; the digest is taken once after all updates.
void BM_Md5(benchmark::State& state) {
    std::vector<std::byte> data(1 << 24, std::byte{0x5A});
    gwf::Md5 md5;
    for (auto _ : state) {
        md5.update(data);
    }
    benchmark::DoNotOptimize(md5.digest());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Md5);

void BM_Crc(benchmark::State& state) {
    std::vector<std::byte> data(1 << 24, std::byte{0x5A});
    std::uint32_t reg = 0;
    for (auto _ : state) {
        // reg carries across iterations, each update continuing from the last register.
        reg = gwf::crc::update(reg, data);
        benchmark::DoNotOptimize(reg);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Crc);

}  // namespace

// Supplies main, which parses benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
