// Speed of the steps of writing a frame file: zero suppression, the zlib
// encoder the writer uses (igzip) against libdeflate and zlib at level 1, on
// noise and on smooth signals, and the two checksums. The "ratio" counters
// show what each encoder gives up. Whole frames are measured by the
// encoder's benchmark.

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cmath>
#include <random>
#include <vector>

#include "gwf/compression.hpp"
#include "gwf/crc.hpp"
#include "gwf/md5.hpp"
#include "noise.hpp"

namespace {

constexpr std::size_t kVectorSamples = 16384 * 16;

enum class Signal { Noise, SineWithFaintNoise, SlowDrift, CountsAsFloat };

// Noise as detector channels carry it, and smooth signals that deflate
// shrinks a lot: a sine with noise at 1e-3 of its amplitude, a slow
// temperature-like drift, integer counts stored as floating point.
std::vector<double> signal_values(Signal signal, std::size_t n, unsigned seed) {
    if (signal == Signal::Noise) {
        return gwf::testing::detector_noise(n, seed);
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    const auto noise = gwf::testing::detector_noise(n, seed);
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n);
        switch (signal) {
        case Signal::SineWithFaintNoise:
            out[i] = 1000.0 * (std::sin(2.0 * M_PI * 5.0 * t) + 1e-3 * gauss(rng));
            break;
        case Signal::SlowDrift:
            out[i] = 1e9 * (293.15 + 1e-4 * t);  // stored scaled, as store_samples expects counts
            break;
        case Signal::CountsAsFloat:
        case Signal::Noise:
            out[i] = std::round(noise[i]) / 1.7e-3;  // whole counts once stored as float32
            break;
        }
    }
    return out;
}

gwf::Vect test_vector(gwf::VectType type, Signal signal, unsigned seed) {
    auto vect = gwf::make_vector("", type, {{kVectorSamples, 1.0, 0.0, "time"}}, "");
    gwf::testing::store_samples(type, signal_values(signal, kVectorSamples, seed), vect->data);
    return std::move(*vect);
}

void report(benchmark::State& state, const gwf::Vect& vect, std::size_t size) {
    state.counters["ratio"] = static_cast<double>(vect.data.size()) / static_cast<double>(size);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(vect.data.size()));
}

// The writer's own path: zero suppression for integers, igzip otherwise.
void BM_Encoder(benchmark::State& state, gwf::VectType type, Signal signal) {
    const gwf::Vect vect = test_vector(type, signal, 11);
    auto encoder = gwf::VectorEncoder::create({gwf::CompressionScheme::ZeroSuppressOtherwiseGzip, 1});
    std::size_t size = 0;
    for (auto _ : state) {
        size = encoder->encode(vect).bytes.size();
        benchmark::DoNotOptimize(size);
    }
    report(state, vect, size);
}

void BM_Libdeflate1(benchmark::State& state, gwf::VectType type, Signal signal) {
    const gwf::Vect vect = test_vector(type, signal, 11);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    std::vector<std::byte> out(vect.data.size() + 1024);
    std::size_t size = 0;
    for (auto _ : state) {
        size = libdeflate_zlib_compress(compressor, vect.data.data(), vect.data.size(), out.data(),
                                        out.size());
        benchmark::DoNotOptimize(size);
    }
    libdeflate_free_compressor(compressor);
    report(state, vect, size);
}

void BM_Zlib1(benchmark::State& state, gwf::VectType type, Signal signal) {
    const gwf::Vect vect = test_vector(type, signal, 11);
    std::vector<Bytef> out(compressBound(vect.data.size()));
    uLongf size = 0;
    for (auto _ : state) {
        size = out.size();
        compress2(out.data(), &size, reinterpret_cast<const Bytef*>(vect.data.data()),
                  vect.data.size(), 1);
        benchmark::DoNotOptimize(size);
    }
    report(state, vect, size);
}

#define GWF_COMPRESSION_CASES(bm)                                                      \
    BENCHMARK_CAPTURE(bm, float32_noise, gwf::VectType::Float32, Signal::Noise);       \
    BENCHMARK_CAPTURE(bm, float64_noise, gwf::VectType::Float64, Signal::Noise);       \
    BENCHMARK_CAPTURE(bm, int8_noise, gwf::VectType::Int8, Signal::Noise);             \
    BENCHMARK_CAPTURE(bm, float32_sine, gwf::VectType::Float32,                        \
                      Signal::SineWithFaintNoise);                                     \
    BENCHMARK_CAPTURE(bm, float64_sine, gwf::VectType::Float64,                        \
                      Signal::SineWithFaintNoise);                                     \
    BENCHMARK_CAPTURE(bm, float32_drift, gwf::VectType::Float32, Signal::SlowDrift);   \
    BENCHMARK_CAPTURE(bm, float64_drift, gwf::VectType::Float64, Signal::SlowDrift);   \
    BENCHMARK_CAPTURE(bm, float32_counts, gwf::VectType::Float32, Signal::CountsAsFloat)

BENCHMARK_CAPTURE(BM_Encoder, int16_noise, gwf::VectType::Int16, Signal::Noise);
BENCHMARK_CAPTURE(BM_Encoder, int32_noise, gwf::VectType::Int32, Signal::Noise);
GWF_COMPRESSION_CASES(BM_Encoder);
GWF_COMPRESSION_CASES(BM_Libdeflate1);
GWF_COMPRESSION_CASES(BM_Zlib1);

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
        reg = gwf::crc::update(reg, data);
        benchmark::DoNotOptimize(reg);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Crc);

}  // namespace

BENCHMARK_MAIN();
