// Speed of the steps of writing a frame file: zero suppression, zlib level 1
// by libdeflate against zlib itself, and the two checksums. Whole frames are
// measured by the encoder's benchmark.

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <vector>

#include "gwf/compression.hpp"
#include "gwf/crc.hpp"
#include "gwf/md5.hpp"
#include "noise.hpp"

namespace {

gwf::Vect noise_vector(gwf::VectType type, std::size_t n, unsigned seed) {
    auto vect = gwf::make_vector("", type, {{n, 1.0, 0.0, "time"}}, "");
    gwf::testing::store_samples(type, gwf::testing::detector_noise(n, seed), vect->data);
    return std::move(*vect);
}

constexpr std::size_t kVectorSamples = 16384 * 16;

void BM_ZeroSuppress(benchmark::State& state, gwf::VectType type) {
    const gwf::Vect vect = noise_vector(type, kVectorSamples, 11);
    auto encoder = gwf::VectorEncoder::create({gwf::CompressionScheme::ZeroSuppressOtherwiseGzip, 1});
    std::size_t size = 0;
    for (auto _ : state) {
        size = encoder->encode(vect).bytes.size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["ratio"] = static_cast<double>(vect.data.size()) / static_cast<double>(size);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(vect.data.size()));
}
BENCHMARK_CAPTURE(BM_ZeroSuppress, int16, gwf::VectType::Int16);
BENCHMARK_CAPTURE(BM_ZeroSuppress, int32, gwf::VectType::Int32);

// zlib format at level 1: libdeflate, as the writer uses it, against zlib.
void BM_Level1Libdeflate(benchmark::State& state, gwf::VectType type) {
    const gwf::Vect vect = noise_vector(type, kVectorSamples, 12);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    std::vector<std::byte> out(vect.data.size() + 1024);
    std::size_t size = 0;
    for (auto _ : state) {
        size = libdeflate_zlib_compress(compressor, vect.data.data(), vect.data.size(), out.data(),
                                        out.size());
        benchmark::DoNotOptimize(size);
    }
    libdeflate_free_compressor(compressor);
    state.counters["ratio"] = static_cast<double>(vect.data.size()) / static_cast<double>(size);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(vect.data.size()));
}

void BM_Level1Zlib(benchmark::State& state, gwf::VectType type) {
    const gwf::Vect vect = noise_vector(type, kVectorSamples, 12);
    std::vector<Bytef> out(compressBound(vect.data.size()));
    uLongf size = 0;
    for (auto _ : state) {
        size = out.size();
        compress2(out.data(), &size, reinterpret_cast<const Bytef*>(vect.data.data()),
                  vect.data.size(), 1);
        benchmark::DoNotOptimize(size);
    }
    state.counters["ratio"] = static_cast<double>(vect.data.size()) / static_cast<double>(size);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(vect.data.size()));
}

BENCHMARK_CAPTURE(BM_Level1Libdeflate, float32, gwf::VectType::Float32);
BENCHMARK_CAPTURE(BM_Level1Libdeflate, float64, gwf::VectType::Float64);
BENCHMARK_CAPTURE(BM_Level1Libdeflate, int16, gwf::VectType::Int16);
BENCHMARK_CAPTURE(BM_Level1Zlib, float32, gwf::VectType::Float32);
BENCHMARK_CAPTURE(BM_Level1Zlib, float64, gwf::VectType::Float64);
BENCHMARK_CAPTURE(BM_Level1Zlib, int16, gwf::VectType::Int16);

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
