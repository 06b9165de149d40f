/*
 * Tests RawWriteCompletion, which takes frame write results from several writers in any order and
 * finishes them strictly by sequence number. A frame whose turn has come is renamed from its
 * dot-prefixed temporary name to its final name, printed as "wrote frame: <path>" and copied into
 * the writer status metrics. A frame that arrives early waits until the frames before it are done.
 * Lost frames are counted in the shared LostFrames object, and problems are printed with the
 * dq_raw_write_final prefix. The fixture builds the metrics in SetUp, hands metrics_, lost_ and a
 * lag watch over progress_ to each completion, and splits captured stdout into lines for
 * comparison.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gwfcheck_runner.hpp"
#include "vorlex/metrics/metrics_registry.hpp"
#include "vorlex/raw_frames/raw_frame_writers.hpp"
#include "vorlex/raw_frames/writer_lag.hpp"

namespace vorlex {
namespace {

namespace fs = std::filesystem;
using raw_data::RawFrameWriteResult;

class RawWriteCompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // If the registry cannot give the metrics, the ASSERT ends SetUp and the test body does
        // not run, so metrics_ is always filled when a test uses it.
        auto metrics = writer_status_metrics(registry_, "");
        ASSERT_TRUE(metrics.has_value());
        metrics_ = *metrics;
    }

    // A frame written under its temporary name by some writer.
    RawFrameWriteResult written(std::uint64_t sequence, std::uint64_t gps, bool create_file = true) {
        // For gps 104 the name is "X-X1_R-104-4.gwf"; the temporary path is the same name with a
        // leading dot inside dir_.
        const std::string name = "X-X1_R-" + std::to_string(gps) + "-4.gwf";
        // The file size is 1000 plus the sequence number, so the frame_size metric shows which
        // frame was completed last (sequence 2 gives 1002). The checksum prefix -2 read as an
        // unsigned 32-bit value is 4294967294.
        simple_frames::FrameWriteResult file{.file_size = 1000 + static_cast<std::int64_t>(sequence),
                                             .channel_count = 12,
                                             .gps = gps,
                                             .duration = 4,
                                             .checksum_prefix = -2,
                                             .run = 77,
                                             .prefix = "X-X1_R",
                                             .file_name = name,
                                             .temp_path = (dir_ / ("." + name)).string(),
                                             .final_path = (dir_ / name).string()};
        // With create_file false no temporary file exists, so the later rename fails; the
        // rename-failure test relies on this.
        if (create_file) std::ofstream(file.temp_path) << "frame " << gps;
        return RawFrameWriteResult{sequence, file, 0};
    }

    // Splits the captured output into lines without their newlines. Empty output gives no lines,
    // and a final newline does not add an empty last line.
    std::vector<std::string> completed_lines(const std::string& output) const {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < output.size()) {
            std::size_t end = output.find('\n', start);
            lines.push_back(output.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    RawWriteCompletion make_completion() {
        // progress_ is shared with the lag watch, so a test can set the newest gps and the hand-on
        // count before each accept().
        return RawWriteCompletion(metrics_, lost_,
                                  WriterLagWatch("dq_raw_write_final", "raw frame writers", progress_));
    }

    // A frame its writer could not write.
    static RawFrameWriteResult lost(std::uint64_t sequence, std::uint64_t gps, std::string reason) {
        // A failure carries the gps, the 4 s duration, the final file name and the reason, but no
        // temporary file.
        return RawFrameWriteResult{
            sequence,
            std::unexpected(raw_data::FrameWriteFailure{gps, 4, "X-X1_R-" + std::to_string(gps) + "-4.gwf",
                                                        std::move(reason)}),
            0};
    }

    // Shared with each completion; tests read its count and summary after frames are skipped.
    std::shared_ptr<LostFrames> lost_ = std::make_shared<LostFrames>("raw frames");
    std::shared_ptr<FrameBranchProgress> progress_ = std::make_shared<FrameBranchProgress>();
    gwf::testing::TempDir temp_{"raw_completion"};
    // This is a reference into temp_, so temp_ must stay declared before it for the path to exist
    // when dir_ is bound.
    const fs::path& dir_ = temp_.path();
    // A registry with no senders, so the metrics are only read back locally.
    MetricsRegistry registry_{std::vector<RegistrationSender>{}};
    WriterStatusMetrics metrics_;
};

// Frame 1 arrives first and waits, so the waiting count is 1 and its temporary file is kept. Frame
// 0 then completes itself and frame 1 behind it, and frame 2 follows. The metrics end with the
// last frame: gps 108 and size 1002.
TEST_F(RawWriteCompletionTest, FilesGetTheirFinalNamesInFrameOrder) {
    RawWriteCompletion completion = make_completion();
    ::testing::internal::CaptureStdout();
    // Frame 1 finishes before frame 0: it waits.
    completion.accept(written(1, 104));
    EXPECT_TRUE(fs::exists(dir_ / ".X-X1_R-104-4.gwf"));
    EXPECT_EQ(completion.waiting(), 1u);
    completion.accept(written(0, 100));
    completion.accept(written(2, 108));
    const auto lines = completed_lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(lines, (std::vector<std::string>{"wrote frame: " + (dir_ / "X-X1_R-100-4.gwf").string(),
                                               "wrote frame: " + (dir_ / "X-X1_R-104-4.gwf").string(),
                                               "wrote frame: " + (dir_ / "X-X1_R-108-4.gwf").string()}));
    EXPECT_EQ(completion.next_sequence(), 3u);
    EXPECT_TRUE(fs::exists(dir_ / "X-X1_R-104-4.gwf"));
    EXPECT_FALSE(fs::exists(dir_ / ".X-X1_R-104-4.gwf"));

    EXPECT_EQ(metrics_.frame_gps->load(), 108.0);
    EXPECT_EQ(metrics_.frame_size->load(), 1002.0);
    EXPECT_EQ(metrics_.chans_saved->load(), 12);
    EXPECT_EQ(metrics_.frame_period->load(), 4);
    EXPECT_EQ(metrics_.frame_prefix->load(), "X-X1_R");
    EXPECT_EQ(metrics_.filename->load(), "X-X1_R-108-4.gwf");
    EXPECT_EQ(metrics_.write_sec->load(), 0);
    EXPECT_EQ(metrics_.configuration_number->load(), 77);
    // The digest's first four bytes read unsigned: never negative.
    EXPECT_EQ(metrics_.frame_check_sum_trunc->load(), 4294967294.0);
}

// The missing temporary file makes the rename fail. The error goes into the filename metric and
// onto stdout, and sequence 1 still completes normally afterwards.
TEST_F(RawWriteCompletionTest, AFailedRenameIsReportedAndTheNextFrameCompleted) {
    RawWriteCompletion completion = make_completion();
    ::testing::internal::CaptureStdout();
    completion.accept(written(0, 100, false));
    EXPECT_EQ(metrics_.filename->load(),
              "Frame writing error - rename '" + (dir_ / ".X-X1_R-100-4.gwf").string() + "' -> '" +
                  (dir_ / "X-X1_R-100-4.gwf").string() + "': No such file or directory (os error 2)");
    completion.accept(written(1, 104));
    const auto lines = completed_lines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "dq_raw_write_final: Frame writing error - rename '" +
                            (dir_ / ".X-X1_R-100-4.gwf").string() + "' -> '" +
                            (dir_ / "X-X1_R-100-4.gwf").string() +
                            "': No such file or directory (os error 2)");
    EXPECT_EQ(lines[1], "wrote frame: " + (dir_ / "X-X1_R-104-4.gwf").string());
    EXPECT_EQ(metrics_.frame_gps->load(), 104.0);
    EXPECT_EQ(metrics_.filename->load(), "X-X1_R-104-4.gwf");
}

// Frames 2 and 3 wait behind sequence 1, which never arrives. Only when the completion leaves the
// scope are they finished, after a line naming the gap, and that gap is counted once in lost_.
TEST_F(RawWriteCompletionTest, FramesWaitingBehindOneNeverWrittenAreCompletedAtTheEnd) {
    ::testing::internal::CaptureStdout();
    {
        RawWriteCompletion completion = make_completion();
        completion.accept(written(0, 100));
        // Frame 1's writer failed; frames 2 and 3 were written by the others.
        completion.accept(written(3, 112));
        completion.accept(written(2, 108));
        // Frame 108 is still waiting behind the gap, so it has no final name yet.
        EXPECT_FALSE(fs::exists(dir_ / "X-X1_R-108-4.gwf"));
    }
    const auto lines = completed_lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "wrote frame: " + (dir_ / "X-X1_R-100-4.gwf").string(),
                         "dq_raw_write_final: frame number 1 was never written; completing the 2 "
                         "frames written after it",
                         "wrote frame: " + (dir_ / "X-X1_R-108-4.gwf").string(),
                         "wrote frame: " + (dir_ / "X-X1_R-112-4.gwf").string()}));
    EXPECT_EQ(lost_->summary(),
              "1 raw frames could not be written (last: frame number 1 was never handed back by "
              "its writer)");
}

// A frame its writer lost is skipped in its turn: counted for the exit
// status, shown in the status cells, and the frames after it completed.
TEST_F(RawWriteCompletionTest, ALostFrameIsCountedShownAndSkipped) {
    // A lost frame advances the sequence like a written one. The numeric metrics turn to -1, while
    // the name metrics keep the last written frame.
    RawWriteCompletion completion = make_completion();
    ::testing::internal::CaptureStdout();
    completion.accept(written(0, 100));
    completion.accept(lost(1, 104, "cannot write frame file: 'x': No space left on device"));
    EXPECT_EQ(metrics_.write_sec->load(), -1);
    EXPECT_EQ(metrics_.frame_size->load(), -1.0);
    EXPECT_EQ(metrics_.chans_saved->load(), -1);
    EXPECT_EQ(metrics_.frame_gps->load(), -1.0);
    EXPECT_EQ(metrics_.frame_period->load(), -1);
    EXPECT_EQ(metrics_.frame_check_sum_trunc->load(), -1.0);
    EXPECT_EQ(metrics_.configuration_number->load(), -1);
    // Prefix and file name keep the last frame written.
    EXPECT_EQ(metrics_.filename->load(), "X-X1_R-100-4.gwf");
    EXPECT_EQ(metrics_.frame_prefix->load(), "X-X1_R");
    completion.accept(
        lost(2, 108, "cannot create frame directory 'd': No space left on device (os error 28)"));
    completion.accept(written(3, 112));
    const auto lines = completed_lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(lines, (std::vector<std::string>{"wrote frame: " + (dir_ / "X-X1_R-100-4.gwf").string(),
                                               "wrote frame: " + (dir_ / "X-X1_R-112-4.gwf").string()}));
    // Four sequence numbers were accepted, two of them lost, so the next one expected is 4.
    EXPECT_EQ(completion.next_sequence(), 4u);
    EXPECT_EQ(metrics_.frame_gps->load(), 112.0);
    EXPECT_EQ(lost_->summary(),
              "2 raw frames could not be written (last: cannot create frame directory 'd': No space left "
              "on device (os error 28))");
}

// Restarted over seconds already on disk: the stored frame and its MD5 file
// stay, the new frame keeps its temporary name.
TEST_F(RawWriteCompletionTest, AStoredFrameIsNeverReplaced) {
    // A final file already exists before the completion starts, so its contents must survive.
    std::ofstream(dir_ / "X-X1_R-100-4.gwf") << "stored frame";
    RawWriteCompletion completion = make_completion();
    ::testing::internal::CaptureStdout();
    completion.accept(written(0, 100));
    completion.accept(written(1, 104));
    const auto lines = completed_lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(lines, (std::vector<std::string>{"dq_raw_write_final: " + (dir_ / "X-X1_R-100-4.gwf").string() +
                                                   " already exists and is kept; the new frame stays under " +
                                                   (dir_ / ".X-X1_R-100-4.gwf").string(),
                                               "wrote frame: " + (dir_ / "X-X1_R-104-4.gwf").string()}));
    std::ifstream stored(dir_ / "X-X1_R-100-4.gwf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "stored frame");
    EXPECT_TRUE(fs::exists(dir_ / ".X-X1_R-100-4.gwf"));
    // A frame kept under its temporary name is not counted as lost.
    EXPECT_EQ(lost_->count(), 0u);
}

TEST_F(RawWriteCompletionTest, AMissingMd5FileIsReported) {
    RawWriteCompletion completion = make_completion();
    auto frame = written(0, 100);
    // Clearing md5_written makes completion print a second line after the "wrote frame" line.
    frame.result->md5_written = false;
    ::testing::internal::CaptureStdout();
    completion.accept(frame);
    const auto lines = completed_lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"wrote frame: " + (dir_ / "X-X1_R-100-4.gwf").string(),
                                        "dq_raw_write_final: the MD5 file of " +
                                            (dir_ / "X-X1_R-100-4.gwf").string() + " could not be written"}));
}

// Lag is measured against the newest second taken in; a warning comes at
// most once per frame period of that time.
TEST_F(RawWriteCompletionTest, WritersFallingBehindAreReportedOncePerPeriod) {
    // Steps trace the lag rule with 4 s frames. At step 2 the frame covers 104..107 and newest is
    // 113, so the lag is 6 s, above the period, and a warning is printed. "3 frames queued" is 5
    // handed on minus 2 completed. At step 3 the lag is 116 - 111 = 5 s, but only 3 s have passed
    // since 113, so there is no warning. At step 4 the lag is 6 s and 8 s have passed, so the
    // warning repeats with 7 - 4 = 3 queued.
    RawWriteCompletion completion = make_completion();
    const std::string head = "dq_raw_write_final: the raw frame writers are falling behind: ";
    struct Step {
        std::uint64_t newest;
        std::uint64_t handed_on;
        RawFrameWriteResult frame;
        std::string line;  // empty: none
    };
    const std::vector<Step> steps = {
        // Frame 100..103 completed at second 107: one period after its last second, in time.
        {107, 2, written(0, 100), ""},
        {113, 5, written(1, 104),
         head + "frame at gps 104 completed 6 s after its last second, 3 frames queued"},
        // Behind, but less than a period since the last warning; a lost frame counts too.
        {116, 6, lost(2, 108, "x"), ""},
        {121, 7, written(3, 112),
         head + "frame at gps 112 completed 6 s after its last second, 3 frames queued"},
    };
    for (const auto& step : steps) {
        // Progress is set before accept() because the lag is judged at the moment a frame
        // completes.
        progress_->newest_gps = step.newest;
        progress_->frames_handed_on = step.handed_on;
        ::testing::internal::CaptureStdout();
        completion.accept(step.frame);
        const auto lines = completed_lines(::testing::internal::GetCapturedStdout());
        const auto warning = std::find_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.starts_with(head); });
        // Streaming step.newest names the failing step in the test output.
        EXPECT_EQ(warning == lines.end() ? "" : *warning, step.line) << step.newest;
    }
}

// The waiting frame moves to second. Exactly two lines means the moved-from first printed no gap
// message and completed nothing twice when it was destroyed.
TEST_F(RawWriteCompletionTest, AMovedCompletionLeavesNothingBehind) {
    ::testing::internal::CaptureStdout();
    {
        RawWriteCompletion first = make_completion();
        first.accept(written(1, 104));
        RawWriteCompletion second(std::move(first));
        EXPECT_EQ(second.waiting(), 1u);
        second.accept(written(0, 100));
    }
    const auto lines = completed_lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
}  // namespace vorlex
