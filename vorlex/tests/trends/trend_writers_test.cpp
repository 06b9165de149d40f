/*
 * Tests how the trend writers turn finished trend frames into frame files. expand_trend_channels
 * splits each channel into five sub-channels. write_trend_frame writes the file and its MD5 file,
 * named from the frame type, gps and duration. trend_writer_sink wraps that write in a shared
 * mutex and records the outcome in WriterStatusMetrics and a LostFrames tally. The helpers build
 * series with identical slots, fresh metric cells and a one-minute configuration that points at a
 * temporary directory.
 */
#include "vorlex/trends/trend_writers.hpp"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "frame_check.hpp"
#include "trends/trend_test_points.hpp"
#include "vorlex/trends/trend_accumulator.hpp"

namespace vorlex::trends {
namespace {

using gwf::testing::file_bytes;
using gwf::testing::md5_line;
using gwf::testing::TempDir;
using trend_common::NamedSeries;
using trend_common::TrendFrameInfo;
using trend_common::TrendPoint;
using trend_common::TrendSeries;
using trend_common::TrendValue;
using trend_common::TrendValueType;

// Builds a series whose slots all hold the same point: one slot comes from start_trend_channel,
// and each later slot is added by extend_trend_channel. The data type and conversion are set here,
// so the sub-channel checks can compare units, slope and offset.
TrendSeries series(TrendValueType type, std::uint64_t index, std::size_t slots, double value) {
    TrendPoint p = testing::point(value, type, index);
    p.data_type = ifo_stream::DataType::Int16;
    p.conversion = ifo_stream::SignalConversion{"V", 2.0f, 0.25f, 1.5f};
    TrendSeries s = start_trend_channel(p, 0, slots);
    for (std::size_t slot = 1; slot < slots; ++slot) extend_trend_channel(s, p);
    return s;
}

// Ten cells, in the order in which WriterStatusMetrics takes them; each test gets its own set.
WriterStatusMetrics fresh_metrics() {
    return WriterStatusMetrics{std::make_shared<IntMetricCell>(),  std::make_shared<FloatMetricCell>(),
                               std::make_shared<IntMetricCell>(),  std::make_shared<FloatMetricCell>(),
                               std::make_shared<IntMetricCell>(),  std::make_shared<TextMetricCell>(),
                               std::make_shared<TextMetricCell>(), std::make_shared<IntMetricCell>(),
                               std::make_shared<FloatMetricCell>(), std::make_shared<IntMetricCell>()};
}

// The frame type and directory set here are what the expected file names, such as
// X-X1_T-<gps>-<duration>.gwf, are built from.
TrendFrameConfig config_in(const std::filesystem::path& dir) {
    TrendFrameConfig config;
    config.detector = detector::Ruk4k{};
    config.frame_type = "X-X1_T";
    config.frame_dir.directory = dir.string();
    config.period_minutes = 1;
    return config;
}

TEST(ExpandTrendChannels, FiveSubChannelsInOrder) {
    // Five sub-channels come from one slot of Int16 data with the conversion {"V", 2.0, 0.25,
    // 1.5}.
    const auto sub = expand_trend_channels("X1:A", series(TrendValueType::Int16, 0, 1, 3.0));
    ASSERT_EQ(sub.size(), 5u);
    const char* names[] = {"X1:A.min", "X1:A.max", "X1:A.n", "X1:A.rms", "X1:A.mean"};
    const std::uint8_t types[] = {1, 1, 3, 6, 6};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sub[i].name, names[i]);
        EXPECT_EQ(sub[i].element_type, types[i]);
        EXPECT_EQ(sub[i].source_type, ifo_stream::DataType::Int16);
        // Units, slope and offset come from the source conversion and are the same on all five
        // sub-channels.
        EXPECT_EQ(sub[i].units, "V");
        EXPECT_EQ(sub[i].slope, 0.25f);
        EXPECT_EQ(sub[i].offset, 1.5f);
    }
}

// Channels follow their index, then their name; every value lands in its
// sub-channel; a frame whose run number is still pending gets 0.
TEST(WriteTrendFrame, WritesEveryChannelsFiveSeriesInIndexOrder) {
    TempDir dir("trend-writer");
    TrendFrameInfo<1> frame;
    frame.gps = 1200000040;
    frame.duration = 4;
    frame.run_numbers = RunNumberSet::list({make_run_number_cell()});
    // X1:A and X1:C share index 3, and X1:B has index 0. So B comes first, then A and C in name
    // order: B fills adc 0 to 4, A fills 5 to 9, and C fills 10 to 14.
    frame.channels.push_back({"X1:A", series(TrendValueType::Float64, 3, 4, 1.5)});
    frame.channels.push_back({"X1:B", series(TrendValueType::Int16Widened, 0, 4, -7.0)});
    frame.channels.push_back({"X1:C", series(TrendValueType::UInt32, 3, 4, 4e9)});
    auto written = write_trend_frame<1>(config_in(dir.path()), frame);
    ASSERT_TRUE(written.has_value()) << written.error().display();
    // The final name is free, so the frame gets it directly and temp_path is left empty.
    EXPECT_EQ(written->final_path, (dir.path() / "X-X1_T-1200000040-4.gwf").string());
    EXPECT_TRUE(written->temp_path.empty());
    // The run-number cell was never stored, so the frame's run comes out as 0.
    EXPECT_EQ(written->run, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "X-X1_T-1200000040-4.md5"));

    const auto check = gwf::testing::read_back(written->final_path);
    ASSERT_TRUE(check.ok()) << check.problems;
    const auto& adc = check.frame().adc;
    // Three channels with five sub-channels each give 15.
    ASSERT_EQ(adc.size(), 15u);
    // Copies the raw bytes of a channel's first data vector into a vector of the type given by
    // `element`, so the values can be compared.
    const auto values = [&](std::size_t channel, auto element) {
        const auto bytes = check.data(adc[channel].data.at(0));
        std::vector<decltype(element)> out(bytes.size() / sizeof element);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    };
    EXPECT_EQ(check.frame().run, 0);
    EXPECT_EQ(adc[0].name, "X1:B.min");
    // The Int16Widened values of X1:B are read back as 32-bit integers.
    EXPECT_EQ(values(0, std::int32_t{}), (std::vector<std::int32_t>{-7, -7, -7, -7}));
    EXPECT_EQ(adc[5].name, "X1:A.min");
    EXPECT_EQ(adc[10].name, "X1:C.min");
    EXPECT_EQ(adc[10].data.at(0).type, 4);  // unsigned 32-bit is stored signed
    EXPECT_EQ(values(10, std::uint32_t{}).at(0), 4000000000u);
    EXPECT_EQ(adc[7].name, "X1:A.n");
    EXPECT_EQ(values(7, std::int32_t{}), (std::vector<std::int32_t>{16, 16, 16, 16}));
    EXPECT_EQ(adc[9].name, "X1:A.mean");
    EXPECT_EQ(values(9, double{}), (std::vector<double>{1.5, 1.5, 1.5, 1.5}));
    EXPECT_EQ(adc[9].bias, 1.5f);
    // The mean sub-channel of X1:A is the tenth sub-channel written, so its channel number is 9.
    EXPECT_EQ(adc[9].channel_number, 9u);
}

// A frame that cannot be written is reported in the metrics, on its line and
// in the lost-frame tally; the writer goes on, and the next frame is written.
TEST(TrendWriterSink, AFailedWriteIsRecordedAndTheWriterGoesOn) {
    TempDir dir("trend-writer-fail");
    // Two directory levels below the temporary directory do not exist, so the first write fails.
    TrendWriterState state{"dq_sec_trend_writer", config_in(dir.path() / "missing" / "deeper"), fresh_metrics(),
                           std::make_shared<std::mutex>(), std::make_shared<LostFrames>("second-trend frames")};
    TrendFrameInfo<1> frame;
    frame.gps = 1200000000;
    frame.duration = 2;
    frame.channels.push_back({"X1:A", series(TrendValueType::Int32, 0, 2, 5.0)});

    state.metrics.frame_prefix->store("X-X1_T");
    state.metrics.filename->store("earlier.gwf");
    // The sink still returns a value: a failed write is recorded and does not end the writer.
    EXPECT_TRUE(trend_writer_sink<1>(state, frame).has_value());
    EXPECT_EQ(state.metrics.state->load(), 0);
    EXPECT_EQ(state.metrics.write_sec->load(), -1);
    EXPECT_EQ(state.metrics.frame_size->load(), -1.0);
    EXPECT_EQ(state.metrics.chans_saved->load(), -1);
    EXPECT_EQ(state.metrics.frame_gps->load(), -1.0);
    EXPECT_EQ(state.metrics.frame_period->load(), -1);
    EXPECT_EQ(state.metrics.frame_check_sum_trunc->load(), -1.0);
    EXPECT_EQ(state.metrics.configuration_number->load(), -1);
    // The failure leaves the filename cell at its earlier value, while the numeric cells checked
    // above read as shown.
    EXPECT_EQ(state.metrics.filename->load(), "earlier.gwf");
    // The failed frame is counted once in the lost-frame tally.
    EXPECT_EQ(state.lost->count(), 1u);

    state.config.frame_dir.directory = (dir.path() / "made").string();
    frame.gps = 1200000002;
    frame.run_numbers = RunNumberSet::single(12);
    // The second write succeeds, so the cells now describe this frame.
    EXPECT_TRUE(trend_writer_sink<1>(state, frame).has_value());
    EXPECT_EQ(state.metrics.filename->load(), "X-X1_T-1200000002-2.gwf");
    EXPECT_EQ(state.metrics.frame_gps->load(), 1200000002.0);
    // One channel gives five saved sub-channels; the frame period is the frame's duration, and the
    // configuration number is its run number.
    EXPECT_EQ(state.metrics.chans_saved->load(), 5);
    EXPECT_EQ(state.metrics.frame_period->load(), 2);
    EXPECT_EQ(state.metrics.configuration_number->load(), 12);
    EXPECT_GT(state.metrics.frame_size->load(), 0.0);
    // A successful write adds nothing to the lost tally.
    EXPECT_EQ(state.lost->count(), 1u);
}

// Restarted over seconds already on disk: the stored frame and its MD5 file
// stay as they are, the new frame and its MD5 file stay whole under their
// temporary names, one line names both files, and the frame is not lost:
// the writer variables keep showing the last frame that got its final name,
// as the raw writers' do.
TEST(TrendWriterSink, AFrameWhoseFinalNameIsTakenIsKeptNotLost) {
    TempDir dir("trend-writer-taken");
    TrendWriterState state{"dq_sec_trend_writer", config_in(dir.path()), fresh_metrics(),
                           std::make_shared<std::mutex>(), std::make_shared<LostFrames>("second-trend frames")};
    TrendFrameInfo<1> frame;
    frame.gps = 1200000000;
    frame.duration = 2;
    frame.run_numbers = RunNumberSet::single(12);
    frame.channels.push_back({"X1:A", series(TrendValueType::Int32, 0, 2, 5.0)});
    // The first frame gets its final name and sets every metric cell; the tuple below records
    // them.
    ASSERT_TRUE(trend_writer_sink<1>(state, frame).has_value());
    ASSERT_EQ(state.metrics.filename->load(), "X-X1_T-1200000000-2.gwf");
    const auto cells = [&] {
        const WriterStatusMetrics& m = state.metrics;
        return std::tuple(m.state->load(), m.frame_size->load(), m.chans_saved->load(), m.frame_gps->load(),
                          m.frame_period->load(), m.frame_prefix->load(), m.filename->load(), m.write_sec->load(),
                          m.frame_check_sum_trunc->load(), m.configuration_number->load());
    };
    const auto before = cells();

    // The next frame's final name is already taken. Its temporary name is the same name with a
    // leading dot.
    const std::filesystem::path stored = dir.path() / "X-X1_T-1200000002-2.gwf";
    const std::filesystem::path temp = dir.path() / ".X-X1_T-1200000002-2.gwf";
    std::ofstream(stored) << "stored frame";
    std::ofstream(dir.path() / "X-X1_T-1200000002-2.md5") << "stored digest\n";
    frame.gps = 1200000002;
    frame.run_numbers = RunNumberSet::single(13);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both streams are captured, so the single kept line and the absence of error lines can be
    // checked.
    EXPECT_TRUE(trend_writer_sink<1>(state, frame).has_value());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::string line = "dq_sec_trend_writer: " + stored.string() +
                             " already exists and is kept; the new frame stays under " + temp.string() + "\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The first and last matches are at the same place, and the line was found above, so the
    // message appears exactly once.
    EXPECT_EQ(out.find("already exists"), out.rfind("already exists")) << out;
    EXPECT_EQ(out.find("error writing trend frame"), std::string::npos) << out;
    EXPECT_EQ(err.find("wrote frame"), std::string::npos) << err;
    // A kept frame is not counted as lost.
    EXPECT_EQ(state.lost->count(), 0u);
    // Every metric cell still shows the first frame, the last one that got its final name.
    EXPECT_EQ(cells(), before);

    EXPECT_EQ(file_bytes(stored), "stored frame");
    EXPECT_EQ(file_bytes(dir.path() / "X-X1_T-1200000002-2.md5"), "stored digest\n");
    // The temporary frame has its own MD5 file, which matches its bytes, while the stored MD5 file
    // stays as it is.
    EXPECT_EQ(file_bytes(dir.path() / ".X-X1_T-1200000002-2.md5"), md5_line(temp));
    const auto check = gwf::testing::read_back(temp);
    ASSERT_TRUE(check.ok()) << check.problems;
    // The kept frame carries this write's run number, 13, not the first frame's 12.
    EXPECT_EQ(check.frame().run, 13);
    EXPECT_EQ(check.frame().adc.size(), 5u);
}

// The writer holds the trend write lock for the whole write.
TEST(TrendWriterSink, WaitsForTheTrendWriteLock) {
    TempDir dir("trend-writer-lock");
    auto lock = std::make_shared<std::mutex>();
    TrendWriterState state{"vorlex_min_trend_frame_writer", config_in(dir.path()), fresh_metrics(), lock,
                           std::make_shared<LostFrames>("minute-trend frames")};
    TrendFrameInfo<60> frame;
    frame.gps = 1200000000;
    // Two 60-second slots give a 120-second frame, and the file name is built from that duration.
    frame.duration = 120;
    frame.channels.push_back({"X1:A", series(TrendValueType::Float32, 0, 2, 5.0)});
    // The test holds the shared lock, so the writer thread has to wait before it can write
    // anything.
    std::unique_lock held(*lock);
    std::thread writer([&] { (void)trend_writer_sink<60>(state, frame); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // After 50 ms the file must still be missing, because the writer is still blocked on the lock.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "X-X1_T-1200000000-120.gwf"));
    held.unlock();
    writer.join();
    // Once the lock is released, the writer runs and the file appears before join returns.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "X-X1_T-1200000000-120.gwf"));
}

}  // namespace
}  // namespace vorlex::trends
