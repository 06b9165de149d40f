// The streaming nodes in front of the real raw-frame branch: blocks of the
// fake streaming service's sample pattern, nulls included, in all ten sample
// types, become frame files that an independent checker reads back sample
// by sample.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "pipeline/pipeline.hpp"
#include "frames_check.hpp"
#include "test_blocks.hpp"
#include "vorlex/raw_frames/raw_frame_pipeline.hpp"
#include "vorlex/streaming/stream_channel_list.hpp"
#include "vorlex/streaming/streaming_stage.hpp"

namespace vorlex::pelk_loop {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using morvane_client::Series;
using morvane_client::StreamDataType;

// Sample indexes of the pattern count from this second, so sample 0 of every channel lies at
// `kStreamStart`.
constexpr std::int64_t kStreamStart = kGps;

// The type picks the `pattern_series` instantiation and the rate sets the sample grid in
// `pattern_block`.
struct PatternChannel {
    std::string name;
    StreamDataType type;
    std::int32_t rate;
};

// Named as the fake service names them: "<anything>-<TYPE>_<RATE>".
const std::vector<PatternChannel> kChannels{
    {"X1:FAKE-FLOAT32_2048", StreamDataType::Float32, 2048}, {"X1:FAKE-INT16_256", StreamDataType::Int16, 256},
    {"X1:FAKE-UINT64_16", StreamDataType::UInt64, 16},       {"X1:FAKE-INT32_32", StreamDataType::Int32, 32},
    {"X1:FAKE-FLOAT64_64", StreamDataType::Float64, 64},     {"X1:FAKE-UINT8_32", StreamDataType::UInt8, 32},
    {"X1:FAKE-INT8_16", StreamDataType::Int8, 16},           {"X1:FAKE-UINT16_16", StreamDataType::UInt16, 16},
    {"X1:FAKE-UINT32_32", StreamDataType::UInt32, 32},       {"X1:FAKE-INT64_128", StreamDataType::Int64, 128},
    {"X1:FAKE-FLOAT32_1", StreamDataType::Float32, 1},
};

// The fake service's pattern: sample k of channel c (k counted from the
// stream's start) is (c * 31 + k) % 100, less 50 for signed integers, over 4
// for floating point; null where (k + c) % 17 == 16.
template <typename T>
Series pattern_series(std::size_t c, std::int64_t first, std::int64_t count) {
    std::vector<T> values;
    std::vector<bool> missing;
    for (std::int64_t k = first; k < first + count; ++k) {
        // Computed in 64 bits before the cast. For c = 1 and k = 0 the base is 31, which gives 31
        // for unsigned types, -19 for signed ones and 7.75 for floating point.
        const auto base = static_cast<std::int64_t>((static_cast<std::int64_t>(c) * 31 + k) % 100);
        if constexpr (std::is_floating_point_v<T>) {
            values.push_back(static_cast<T>(static_cast<double>(base) / 4));
        } else if constexpr (std::is_signed_v<T>) {
            values.push_back(static_cast<T>(base - 50));
        } else {
            values.push_back(static_cast<T>(base));
        }
        // A null sample still carries its pattern value and is only flagged; for c = 0, k = 16 is
        // the first null.
        missing.push_back((k + static_cast<std::int64_t>(c)) % 17 == 16);
    }
    // Values and null flags run in parallel, one flag per value.
    return Series(std::move(values), std::move(missing));
}

Series pattern_of(const PatternChannel& channel, std::size_t c, std::int64_t first, std::int64_t count) {
    switch (channel.type) {
        case StreamDataType::Int8: return pattern_series<std::int8_t>(c, first, count);
        case StreamDataType::Int16: return pattern_series<std::int16_t>(c, first, count);
        case StreamDataType::Int32: return pattern_series<std::int32_t>(c, first, count);
        case StreamDataType::Int64: return pattern_series<std::int64_t>(c, first, count);
        case StreamDataType::Float32: return pattern_series<float>(c, first, count);
        case StreamDataType::Float64: return pattern_series<double>(c, first, count);
        case StreamDataType::UInt8: return pattern_series<std::uint8_t>(c, first, count);
        case StreamDataType::UInt16: return pattern_series<std::uint16_t>(c, first, count);
        case StreamDataType::UInt32: return pattern_series<std::uint32_t>(c, first, count);
        case StreamDataType::UInt64: return pattern_series<std::uint64_t>(c, first, count);
    }
    // Reached only for a type outside the ten cases; it yields an empty series of that type.
    return Series::empty(channel.type);
}

// The pattern's block from `time` to `end`: every sample of the channel's
// grid in between.
morvane_client::SeriesBlock pattern_block(std::int64_t time, std::int64_t end) {
    morvane_client::SeriesBlock block(time);
    // Maps a nanosecond time to the index of the first grid sample at or after it by rounding up.
    // With 1.5-second steps at 1 Hz, grid(0) = 0 and grid(1.5 s) = 2. The offset is widened so its
    // product with the rate cannot overflow 64 bits.
    auto grid = [](std::int64_t t, std::int32_t rate) {
        const __int128 scaled = static_cast<__int128>(t - kStreamStart * kSecond) * rate;
        return static_cast<std::int64_t>((scaled + kSecond - 1) / kSecond);
    };
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
        const PatternChannel& channel = kChannels[c];
        const std::int64_t first = grid(time, channel.rate);
        block.channels[channel.name] = morvane_client::BlockChannel{channel.name, channel.rate, channel.type};
        // The count is grid(end) - grid(time), so adjacent blocks neither share nor skip a sample.
        // At 1 Hz, [0, 1.5 s) holds samples 0 and 1 and [1.5 s, 3 s) holds sample 2.
        block.series.emplace(channel.name, pattern_of(channel, c, first, grid(end, channel.rate) - first));
    }
    return block;
}

// Every entry of `kChannels` is described with a positive rate, so the result holds a value and is
// dereferenced unchecked.
std::shared_ptr<const simple_frames::ChannelListSummary> pattern_channel_list() {
    ChannelDescriptions descriptions;
    std::vector<std::string> names;
    for (const PatternChannel& channel : kChannels) {
        morvane_client::ChannelInfo row;
        row.channel = channel.name;
        row.data_type = channel.type;
        row.sample_rate = channel.rate;
        descriptions[channel.name] = row;
        names.push_back(channel.name);
    }
    return *make_stream_channel_list(names, descriptions);
}

// Each test writes frames to its own directory, named by process id and test name, and the
// directory is kept when the test fails.
class StreamingFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / fmt::format("streaming_frames_{}_{}", ::getpid(),
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // Streams blocks of `length` from the stream's start for `seconds`
    // seconds into four-second raw frames.
    void stream(std::int64_t length, std::int64_t seconds) {
        // No registration senders, so the metrics go nowhere.
        MetricsRegistry registry{std::vector<RegistrationSender>{}};
        RawFrameConfig config;
        config.detector = detector::Ruk4k{};
        config.frame_type = "X-X1_R";
        config.frame_dir.directory = dir_.string();
        config.period_seconds = 4;
        // Four-second frames, so 12 seconds give three files and 8 seconds give two.
        config.num_writers = 2;
        ::testing::internal::CaptureStdout();
        auto raw = build_raw_frame_pipeline(config, registry, std::make_shared<LostFrames>("raw frames"));
        ASSERT_TRUE(raw.has_value());
        std::vector<pipeline::InputPtr<input_loop::InputLoopOutput>> consumers;
        consumers.push_back(std::move(*raw));
        // The source sends pattern blocks from the stream's start, stops early when a send is
        // refused and ends with a shutdown error once the blocks are out.
        auto source = pipeline::ThreadSource<MorvaneBundle>::create(
            "test_morvane_source",
            [length, seconds](std::vector<pipeline::QueueSender<MorvaneBundle>> outputs,
                              pipeline::StopFlag) -> std::expected<void, pipeline::PipelineError> {
                auto channel_list = pattern_channel_list();
                const std::int64_t end = (kStreamStart + seconds) * kSecond;
                for (std::int64_t time = kStreamStart * kSecond; time < end; time += length) {
                    // The last block is clipped to `end`; 12 seconds of 1.5-second blocks come out
                    // as exactly 8 blocks.
                    auto block = pattern_block(time, std::min(time + length, end));
                    if (!outputs[0].send(bundle_of(std::move(block), channel_list))) break;
                }
                return std::unexpected(pipeline::PipelineError::shutdown());
            });
        // The streaming stage goes between the source and the raw-frame branch.
        auto connected = connect_streaming_stage(std::move(source), std::move(consumers));
        ASSERT_TRUE(connected.has_value());
        auto running = pipeline::start_pipeline(std::move(*connected), 1 << 20);
        ASSERT_TRUE(running.has_value());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every 5 ms and gives up after 60 seconds.
        while (running->is_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Replacing the running pipeline takes the graph down before the captured output is read.
        running = std::unexpected(pipeline::PipelineError::shutdown());
        output_ = ::testing::internal::GetCapturedStdout();
    }

    void verify(std::int64_t last) {
        std::vector<std::string> names;
        for (const PatternChannel& channel : kChannels) names.push_back(channel.name);
        verify_streamed_frames(dir_, names, kStreamStart, kStreamStart, last);
        // The captured output is shown only on failure, because it is long.
        if (HasFailure()) std::cout << output_;
    }

    // Declared first so that it is destroyed last, after everything else the fixture holds.
    pipeline::Runtime runtime_{2};
    fs::path dir_;
    std::string output_;
};

TEST_F(StreamingFramesTest, OneAndAHalfSecondBlocksWithNullsInEveryType) {
    // The last frame checked starts at start + 8, covering seconds 8 to 12.
    stream(3 * kSecond / 2, 12);
    verify(kStreamStart + 8);
}

TEST_F(StreamingFramesTest, SixteenthOfASecondBlocks) {
    // Sixteenths split the 1 Hz channel into mostly empty blocks, yet whole frames must still
    // result.
    stream(kSecond / 16, 8);
    verify(kStreamStart + 4);
}

}  // namespace
}  // namespace vorlex::pelk_loop
