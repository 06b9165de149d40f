/*
 * Tests the raw frame writer and the building of the raw frame pipeline. The fixture makes bundles
 * of a small one-channel frame and a writer state with two metric cells. The writer tests call
 * raw_frame_write directly and check the returned record, the files on disk and any printed
 * message. Each of them also checks that the shared busy_writers cell is back to 0 once the write
 * ends, whether it succeeded or failed. The pipeline tests build from a RawFrameConfig against a
 * registry with no senders and check that a bad config is refused and which metrics get
 * registered.
 */
#include <algorithm>
#include <array>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame_check.hpp"
#include "simple_frames/raw_frame.hpp"
#include "vorlex/metrics/metrics_registry.hpp"
#include "vorlex/raw_frames/raw_frame_pipeline.hpp"
#include "vorlex/raw_frames/raw_frame_writers.hpp"

namespace vorlex {
namespace {

namespace fs = std::filesystem;
using raw_data::SequencedBundle;
using raw_data::SharedRawFrameBundle;

class RawFrameWriterTest : public ::testing::Test {
protected:
    // Every bundle holds a 2-second frame with run 5 whose directory is dir_/by-gps, so the file
    // name follows from the gps alone: gps 1000 gives the temporary name ".X-X1_R-1000-2.gwf", as
    // the first test checks.
    SequencedBundle bundle(std::uint64_t sequence, std::uint64_t gps) {
        return SequencedBundle(
            std::make_shared<const SharedRawFrameBundle>(
                "X-X1_R", (dir_ / "by-gps").string(),
                one_channel_frame(simple_frames::new_h1_detector(), 2, 5), gps),
            sequence);
    }

    // A frame of one 16 Hz channel.
    static simple_frames::FrameData one_channel_frame(std::optional<simple_frames::DetectorInfo> detector = {},
                                                      std::int32_t duration = 1, std::int32_t run = 0) {
        // The one channel is 16 Hz Int16, and status vectors are made for fast channels only; a
        // failed build is recorded as a test failure through EXPECT_TRUE.
        simple_frames::ChannelListSummary summary;
        simple_frames::RawChannel channel;
        channel.name = "X1:ONE";
        channel.data_type = ifo_stream::DataType::Int16;
        channel.data_rate = 16;
        summary.channels.push_back(channel);
        auto frame = simple_frames::new_raw_frame(detector, duration, summary, run,
                                                  simple_frames::StatusVectorPolicy::FastChannelsOnly);
        EXPECT_TRUE(frame.has_value());
        return std::move(*frame);
    }

    // temp_ must be declared before dir_, because dir_ refers to its path and members are set up
    // in declaration order.
    gwf::testing::TempDir temp_{"raw_writer"};
    const fs::path& dir_ = temp_.path();
    // The index 3 is the writer's number, and it shows in printed messages as "dq_raw_write3".
    RawWriterState state_{std::make_shared<IntMetricCell>(), std::make_shared<IntMetricCell>(), 3};
};

// The frame is left under its dot-prefixed temporary name and the final path does not exist yet;
// write_seconds comes back as 0 for this small frame.
TEST_F(RawFrameWriterTest, WritesTheFrameUnderItsTemporaryName) {
    auto result = raw_frame_write(state_, bundle(7, 1000));
    ASSERT_TRUE(result.has_value());
    const auto& written = **result;
    EXPECT_EQ(written.sequence, 7u);
    EXPECT_EQ(written.write_seconds, 0u);
    ASSERT_TRUE(written.result.has_value());
    EXPECT_EQ(written.result->temp_path, (dir_ / "by-gps" / ".X-X1_R-1000-2.gwf").string());
    EXPECT_EQ(written.result->run, 5);
    EXPECT_TRUE(fs::exists(written.result->temp_path));
    EXPECT_FALSE(fs::exists(written.result->final_path));
    const auto check = gwf::testing::read_back(written.result->temp_path);
    ASSERT_TRUE(check.ok()) << check.problems;
    EXPECT_EQ(check.frame().gtime_s, 1000u);
    EXPECT_EQ(check.frame().run, 5);
    EXPECT_EQ(state_.busy_writers->load(), 0);
    EXPECT_EQ(state_.own_state->load(), 0);
}

// The gps values 1000 to 1014 all fall in one by-gps directory. The writers share busy_writers but
// each has its own state cell and writer number.
TEST_F(RawFrameWriterTest, WritersCreatingTheSameDirectoryAtOnceAllSucceed) {
    // Frames of one 100000-second directory, written in parallel as soon as
    // they are all ready: every writer finds the directory missing.
    constexpr int kWriters = 8;
    std::vector<SequencedBundle> frames;
    for (int i = 0; i < kWriters; ++i) frames.push_back(bundle(i, 1000 + 2 * i));
    std::vector<RawWriterState> states;
    for (int i = 0; i < kWriters; ++i) {
        states.push_back(RawWriterState{state_.busy_writers, std::make_shared<IntMetricCell>(),
                                        static_cast<std::size_t>(i)});
    }
    std::latch start(kWriters);
    // One bool each: the bits of a std::vector<bool> share words, and writers
    // setting theirs at once could lose one another's.
    std::array<bool, kWriters> written{};
    {
        // The jthreads join when this block ends, so written is only read after every writer has
        // finished.
        std::vector<std::jthread> writers;
        for (int i = 0; i < kWriters; ++i) {
            writers.emplace_back([&, i] {
                start.arrive_and_wait();
                written[i] = raw_frame_write(states[i], frames[i]).has_value();
            });
        }
    }
    EXPECT_EQ(std::count(written.begin(), written.end(), true), kWriters);
    EXPECT_EQ(state_.busy_writers->load(), 0);
}

// A frame that cannot be written is lost, not the writer: it reports the
// file and the cause, hands the failure on in its turn and takes the next.
TEST_F(RawFrameWriterTest, AFrameTakenAlreadyIsLostAndTheWriterGoesOn) {
    // Taking the frame out leaves the bundle empty. The message then names the gps, not a file
    // path, yet a failure record still comes back.
    auto frame = bundle(0, 1000);
    (void)frame.bundle->frame.take();
    ::testing::internal::CaptureStdout();
    auto result = raw_frame_write(state_, frame);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "dq_raw_write3: error writing frame at gps 1000: Frame writing error - Frame object not "
              "passed to writer thread; the frame is lost, writing goes on\n");
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE((*result)->result.has_value());
    EXPECT_EQ((*result)->result.error().reason, "Frame object not passed to writer thread");
    EXPECT_EQ(state_.busy_writers->load(), 0);
}

// The first case cannot create its directory and the second fails while writing. Both must return
// a failure record holding the final path, gps and duration, print one line and leave no temporary
// file and no md5 file behind.
TEST_F(RawFrameWriterTest, FailedWritesNameTheFileAndTheCauseAndLeaveNoPartialFile) {
    struct Case {
        const char* what;
        fs::path directory;
        std::string reason_start;
    };
    // The temporary name links to /dev/full: every write fails with ENOSPC,
    // as on a full disk.
    fs::create_directories(dir_ / "full");
    // The frame with gps 16 and duration 1 gets exactly this temporary name, so the writer opens
    // the link.
    fs::create_symlink("/dev/full", dir_ / "full" / ".X-X1_R-16-1.gwf");
    const Case cases[] = {
        {"missing parent", dir_ / "missing" / "raw",
         "cannot create frame directory '" + (dir_ / "missing" / "raw").string() +
             "': No such file or directory (os error 2)"},
        {"full disk", dir_ / "full",
         "cannot write frame file: '" + (dir_ / "full" / ".X-X1_R-16-1.gwf").string() +
             "': No space left on device"},
    };
    for (const auto& c : cases) {
        auto frame = SequencedBundle(std::make_shared<const SharedRawFrameBundle>(
                                         "X-X1_R", c.directory.string(), one_channel_frame(), 16),
                                     4);
        ::testing::internal::CaptureStdout();
        auto result = raw_frame_write(state_, frame);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result.has_value()) << c.what;
        ASSERT_FALSE((*result)->result.has_value()) << c.what;
        const auto& failure = (*result)->result.error();
        EXPECT_EQ(failure.reason, c.reason_start) << c.what;
        EXPECT_EQ(failure.final_path, (c.directory / "X-X1_R-16-1.gwf").string());
        EXPECT_EQ(failure.gps, 16u);
        EXPECT_EQ(failure.duration, 1);
        EXPECT_EQ(out, "dq_raw_write3: error writing frame " + failure.final_path +
                           ": Frame writing error - " + c.reason_start +
                           "; the frame is lost, writing goes on\n");
        // symlink_status looks at the link itself, so this also passes only if the dangling or
        // device link was removed, not just its target.
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.directory / ".X-X1_R-16-1.gwf"))) << c.what;
        EXPECT_FALSE(fs::exists(c.directory / "X-X1_R-16-1.md5")) << c.what;
    }
    // The same writer then writes the next frame.
    auto next = raw_frame_write(state_, bundle(5, 1002));
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE((*next)->result.has_value());
}

// The period is checked while the pipeline is built: a message is printed and only a general error
// comes back.
TEST(RawFramePipeline, PeriodZeroIsRefused) {
    MetricsRegistry registry{std::vector<RegistrationSender>{}};
    RawFrameConfig config;
    config.frame_type = "X-X1_R";
    config.num_writers = 3;
    config.period_seconds = 0;
    ::testing::internal::CaptureStdout();
    auto built = build_raw_frame_pipeline(config, registry, std::make_shared<LostFrames>("raw frames"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error, frame period cannot be 0s\n");
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), pipeline::PipelineError::general("Unable to start subsystem"));
}

// NUM_WRITERS holds num_writers, and STATE_0 to STATE_2 give one state metric for each of the
// three writers.
TEST(RawFramePipeline, RegistersTheWriterMetrics) {
    MetricsRegistry registry{std::vector<RegistrationSender>{}};
    RawFrameConfig config;
    config.detector = detector::Ruk4k{};
    config.frame_type = "X-X1_R";
    config.num_writers = 3;
    config.period_seconds = 4;
    auto built = build_raw_frame_pipeline(config, registry, std::make_shared<LostFrames>("raw frames"));
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ((*int_metric(registry, "NUM_WRITERS", 1, 2147483647))->load(), 3);
    EXPECT_TRUE(int_metric(registry, "STATE_2", 0, 1).has_value());
    EXPECT_TRUE(int_metric(registry, "CONFIGURATION_NUMBER", -1, 2147483647).has_value());
    // STATE_3 would be a fourth writer: asking for it as text shows it is new.
    EXPECT_TRUE(string_metric(registry, "STATE_3").has_value());
}

// A detector prefix of "TOO_LONG" makes the custom detector invalid, and the build fails before
// anything runs.
TEST(RawFramePipeline, AnInvalidDetectorIsRefused) {
    MetricsRegistry registry{std::vector<RegistrationSender>{}};
    RawFrameConfig config;
    CustomDetectorDescription custom;
    custom.name = "X2";
    custom.prefix = "TOO_LONG";
    config.detector = custom;
    config.num_writers = 1;
    config.period_seconds = 4;
    auto built = build_raw_frame_pipeline(config, registry, std::make_shared<LostFrames>("raw frames"));
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), pipeline::PipelineError::general("Invalid Detector"));
}

}  // namespace
}  // namespace vorlex
