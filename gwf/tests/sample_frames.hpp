/*
 * Helpers that build frames for the frame file tests and write them out. A frame comes from
 * test_frame, which engages raw_data so that add_noise_adc can append channels to it. Each channel
 * is made by series, filled with seeded noise by fill_noise, and wrapped by adc with the next free
 * channel number. write_file streams a list of frames into one file through an MD5 sink and
 * returns the digest, and file_bytes reads the file back so tests can compare bytes.
 */
#pragma once

// Frames for the frame file tests: typed noise channels, a detector, and a
// writer of whole files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gwf/frame_writer.hpp"
#include "gwf/md5.hpp"
#include "gwf/sink.hpp"

namespace gwf::sample_frames {

// This is the compression write_file uses when a test passes none.
constexpr gwf::Compression kScheme6{gwf::CompressionScheme::ZeroSuppressOtherwiseGzip, 1};

inline gwf::Vect series(std::string name, gwf::VectType type, std::uint64_t n, double rate,
                 std::string unit_y = "") {
    // The vector has one time dimension of n samples spaced 1/rate apart and starting at 0, so
    // rate 256 gives dx = 0.00390625.
    auto vect = gwf::make_vector(std::move(name), type, {{n, 1.0 / rate, 0.0, "time"}},
                                 std::move(unit_y));
    EXPECT_TRUE(vect.has_value());
    return std::move(*vect);
}

// Noise around a slow wave, stored as the vector's own element type.
inline void fill_noise(gwf::Vect& vect, unsigned seed) {
    // A fixed seed makes each channel's samples, and so each written file, the same on every run.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 30.0);
    const std::size_t width = gwf::element_size(vect.type);
    for (std::uint64_t i = 0; i < vect.n_data; ++i) {
        const double v = 1000.0 * std::sin(i * 0.01) + noise(rng);
        std::byte* at = vect.data.data() + i * width;
        // Copying through memcpy stores each value into the raw byte buffer without needing that
        // buffer to be aligned for the element type.
        const auto store = [&](auto x) { std::memcpy(at, &x, sizeof x); };
        switch (vect.type) {
        // Each narrow or unsigned type gets its own reduction so the wave of about ±1000 lands in
        // range, for example lround(v) % 100 stays within -99..99 for Int8 and & 0x7 keeps UInt8
        // in 0..7.
        case gwf::VectType::Int8: store(static_cast<std::int8_t>(std::lround(v) % 100)); break;
        case gwf::VectType::UInt8: store(static_cast<std::uint8_t>(std::lround(v) & 0x7)); break;
        case gwf::VectType::Int16: store(static_cast<std::int16_t>(std::lround(v))); break;
        case gwf::VectType::UInt16: store(static_cast<std::uint16_t>(std::lround(v) + 2000)); break;
        case gwf::VectType::Int32: store(static_cast<std::int32_t>(std::lround(v * 100))); break;
        case gwf::VectType::UInt32: store(static_cast<std::uint32_t>(std::lround(v) + 5000)); break;
        case gwf::VectType::Int64: store(static_cast<std::int64_t>(std::llround(v * 1e6))); break;
        case gwf::VectType::UInt64: store(static_cast<std::uint64_t>(std::llround(v) + 9000)); break;
        case gwf::VectType::Float32: store(static_cast<float>(v)); break;
        case gwf::VectType::Float64: store(v); break;
        case gwf::VectType::Complex64:
            store(std::pair<float, float>(static_cast<float>(v), static_cast<float>(-v)));
            break;
        case gwf::VectType::Complex128: store(std::pair<double, double>(v, v / 2)); break;
        }
    }
}

inline gwf::Detector test_detector() {
    gwf::Detector d;
    d.name = "TST_4K";
    d.prefix = {'X', '2'};
    d.longitude = -1.5843089818954468;
    d.latitude = 0.5334230065345764;
    d.elevation = -6.574f;
    d.arm_x_azimuth = 4.403178f;
    d.arm_y_azimuth = 2.83238f;
    d.arm_x_altitude = -0.0003121f;
    d.arm_y_altitude = -0.0006107f;
    d.arm_x_midpoint = 1997.575f;
    d.arm_y_midpoint = 1997.575f;
    d.local_time = -25200;
    return d;
}

inline gwf::FrameH test_frame(std::uint32_t gps) {
    gwf::FrameH frame;
    frame.name = "KOVA";
    frame.run = 42;
    frame.frame = 1;
    frame.gtime_s = gps;
    frame.gtime_n = 0;
    frame.uleap_s = 37;
    frame.dt = 4.0;
    frame.detect_proc.push_back(test_detector());
    frame.history.push_back({"", 0, "framebuilder, framecpp-2.8.1"});
    frame.raw_data.emplace();
    return frame;
}

inline gwf::AdcData adc(std::string name, std::uint32_t number, gwf::Vect data) {
    gwf::AdcData a;
    a.name = std::move(name);
    a.channel_number = number;
    // The bit count follows the element width, so an Int16 vector reports 16 bits.
    a.n_bits = static_cast<std::uint32_t>(8 * gwf::element_size(data.type));
    a.bias = 0.25f;
    a.slope = 1.5f;
    a.units = "counts";
    // The rate is read back from the vector's spacing, so dx = 1/2048 gives 2048.
    a.sample_rate = 1.0 / data.dims[0].dx;
    a.data = std::move(data);
    return a;
}

// Appends an ADC channel of noise, its number the next free one.
inline void add_noise_adc(gwf::FrameH& frame, const std::string& name, gwf::VectType type,
                   std::uint64_t n, double rate, unsigned seed) {
    auto data = series(name, type, n, rate);
    fill_noise(data, seed);
    // The number is the count of ADCs already present, so the first channel gets 0 and the next 1.
    // raw_data must already hold a value, as test_frame leaves it.
    const auto number = static_cast<std::uint32_t>(frame.raw_data->adc.size());
    frame.raw_data->adc.push_back(adc(name, number, std::move(data)));
}

// Writes frames to one file through an MD5 tap; returns the file's digest.
inline gwf::Md5Digest write_file(const std::filesystem::path& path,
                          const std::vector<const gwf::FrameH*>& frames,
                          gwf::Compression compression = kScheme6) {
    auto file = gwf::FileSink::create(path);
    EXPECT_TRUE(file.has_value());
    gwf::Md5Sink md5(*file);
    auto writer = gwf::FrameStreamWriter::create(md5, compression);
    EXPECT_TRUE(writer.has_value());
    for (const gwf::FrameH* frame : frames) {
        auto written = writer->write_frame(*frame);
        EXPECT_TRUE(written.has_value()) << written.error().message();
    }
    // The writer is closed before the file, so anything it emits on closing still passes through
    // the MD5 sink into the file and is counted in the digest.
    EXPECT_TRUE(writer->close().has_value());
    EXPECT_TRUE(file->close().has_value());
    return md5.digest();
}

inline std::vector<std::byte> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::byte> out(chars.size());
    std::memcpy(out.data(), chars.data(), chars.size());
    return out;
}

}  // namespace gwf::sample_frames
