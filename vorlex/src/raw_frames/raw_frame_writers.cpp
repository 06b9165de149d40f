/*
 * Writes raw frames to disk on writer threads and completes them in sequence order on one final
 * stage. raw_frame_write takes the frame from its bundle and writes it under a temporary name. It
 * returns the outcome tagged with the bundle's sequence number, whether the write succeeded or
 * not. RawWriteCompletion::accept holds results that arrive out of order until every lower
 * sequence number is done. complete then renames written frames to their final names or records
 * lost ones, and feeds the lag watch. BusyWriter keeps the busy-writer metrics current while a
 * write runs.
 */
#include "vorlex/raw_frames/raw_frame_writers.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vorlex/core/errors.hpp"
#include "vorlex/core/output.hpp"

namespace vorlex {

namespace {

using raw_data::RawFrameWriteResult;

// Marks a writer busy for as long as it lives.
class BusyWriter {
public:
    // The shared count is added to, so several writers can be busy at once; this writer's own cell
    // is simply set.
    explicit BusyWriter(RawWriterState& state) : state_(state) {
        state_.busy_writers->add(1);
        state_.own_state->store(1);
    }
    // Copying is deleted so that each increment is matched by exactly one decrement.
    BusyWriter(const BusyWriter&) = delete;
    BusyWriter& operator=(const BusyWriter&) = delete;
    ~BusyWriter() {
        state_.own_state->store(0);
        state_.busy_writers->add(-1);
    }

private:
    RawWriterState& state_;
};

// Why a frame could not be written, naming the file or directory.
std::string failure_reason(const simple_frames::Error& error, const std::string& directory) {
    // For directory errors the message names the directory; other texts pass unchanged.
    if (error.kind == simple_frames::ErrorKind::Directory) {
        return fmt::format("cannot create frame directory '{}': {}", directory, error.text);
    }
    return error.text;
}

std::expected<simple_frames::FrameWriteResult, raw_data::FrameWriteFailure> write_bundle(
    const raw_data::SharedRawFrameBundle& bundle) {
    auto frame = bundle.frame.take();
    // An empty take gives a failure with duration 0 and an empty path, which raw_frame_write then
    // reports by gps.
    if (!frame) {
        return std::unexpected(
            raw_data::FrameWriteFailure{bundle.gps, 0, "", "Frame object not passed to writer thread"});
    }
    // The duration is read before the write, because the failure report below needs it.
    const auto duration = frame->duration();
    // The frame is dropped once written: its samples are freed as they go out.
    auto written = simple_frames::write_frame_file(*frame, bundle.frame_dir, bundle.frame_prefix, bundle.gps,
                                                   simple_frames::SampleMemory::ReleaseAsWritten);
    if (!written) {
        // Even a failure carries the final path the frame would have had.
        return std::unexpected(raw_data::FrameWriteFailure{
            bundle.gps, duration,
            simple_frames::frame_file_names(bundle.frame_dir, bundle.frame_prefix, bundle.gps, duration)
                .final_path,
            failure_reason(written.error(), bundle.frame_dir)});
    }
    return std::move(*written);
}

}  // namespace

std::expected<pipeline::Item<RawFrameWriteResult>, pipeline::PipelineError> raw_frame_write(
    RawWriterState& state, const raw_data::SequencedBundle& frame) {
    std::expected<simple_frames::FrameWriteResult, raw_data::FrameWriteFailure> written;
    std::chrono::steady_clock::duration took{};
    {
        // The busy scope and the timing cover only the write, not the logging after it.
        BusyWriter busy(state);
        const auto started = std::chrono::steady_clock::now();
        written = write_bundle(*frame.bundle);
        took = std::chrono::steady_clock::now() - started;
    }
    // A failed write is logged but still returned as a result, so the final stage can keep the
    // sequence and record the frame as lost.
    if (!written) {
        const VorlexError error(VorlexErrorKind::VorlexFrameWritingError, written.error().reason);
        const auto& failure = written.error();
        const std::string frame_name =
            failure.final_path.empty() ? fmt::format("at gps {}", failure.gps) : failure.final_path;
        write_line(
            fmt::format("dq_raw_write{}: error writing frame {}: {}; the frame is lost, writing goes on",
                        state.index, frame_name, error));
    }
    // Write time is truncated to whole seconds: 2.9 s is recorded as 2.
    return std::make_shared<const RawFrameWriteResult>(RawFrameWriteResult{
        frame.sequence, std::move(written),
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(took).count())});
}

// Exchanging waiting_ leaves the moved-from object holding nothing, so its destructor reports
// nothing.
RawWriteCompletion::RawWriteCompletion(RawWriteCompletion&& other) noexcept
    : metrics_(std::move(other.metrics_)),
      lost_(std::move(other.lost_)),
      lag_(std::move(other.lag_)),
      waiting_(std::exchange(other.waiting_, {})),
      next_sequence_(other.next_sequence_) {}

// Results still held at destruction mean some lower sequence number never arrived.
RawWriteCompletion::~RawWriteCompletion() {
    if (waiting_.empty()) return;
    write_line(fmt::format(
        "dq_raw_write_final: frame number {} was never written; completing the {} frames written "
        "after it",
        next_sequence_, waiting_.size()));
    // With next_sequence_ at 5 and results 7 and 8 held, numbers 5 and 6 are recorded as lost, 7
    // completes and moves next_sequence_ to 8, and 8 then completes with no gap.
    for (const auto& [sequence, written] : waiting_) {
        // Every number skipped is a frame whose writer never handed it back.
        for (std::uint64_t missing = next_sequence_; missing < sequence; ++missing) {
            lost_->add(fmt::format("frame number {} was never handed back by its writer", missing));
        }
        complete(written);
    }
    waiting_.clear();
}

void RawWriteCompletion::accept(const RawFrameWriteResult& written) {
    // A result whose sequence is already held replaces the held one.
    waiting_.insert_or_assign(written.sequence, written);
    // With next_sequence_ at 3, result 4 is held; when 3 arrives, 3 and then 4 complete and
    // next_sequence_ becomes 5.
    for (auto turn = waiting_.find(next_sequence_); turn != waiting_.end();
         turn = waiting_.find(next_sequence_)) {
        complete(turn->second);
        waiting_.erase(turn);
    }
}

void RawWriteCompletion::complete(const RawFrameWriteResult& written) {
    // next_sequence_ is advanced first, so the lag watch receives the count that includes this
    // frame.
    next_sequence_ = written.sequence + 1;
    if (written.result) {
        give_final_name(written);
        lag_.frame_completed(written.result->gps, written.result->duration, next_sequence_);
        return;
    }
    const auto& failure = written.result.error();
    lost_->add(failure.reason);
    record_lost_frame(metrics_);
    // A failure with duration 0 makes the lag watch return at once.
    lag_.frame_completed(failure.gps, failure.duration, next_sequence_);
}

void RawWriteCompletion::give_final_name(const RawFrameWriteResult& written) {
    const auto& file = *written.result;
    // The rename never overwrites: EEXIST keeps the existing file, and any other non-zero error
    // leaves the frame under its temporary name.
    const int error = simple_frames::rename_without_replacing(file.temp_path, file.final_path);
    if (error == EEXIST) {
        // Restarted over seconds already on disk: the stored frame and its
        // MD5 file stay as they are.
        write_line(
            fmt::format("dq_raw_write_final: {} already exists and is kept; the new frame stays "
                        "under {}",
                        file.final_path, file.temp_path));
        return;
    }
    if (error != 0) {
        // The rename's errno is read in the system category.
        const VorlexError failure(VorlexErrorKind::VorlexFrameWritingError,
                                  fmt::format("rename '{}' -> '{}': {}", file.temp_path, file.final_path,
                                              io_error_text(std::error_code(error, std::system_category()))));
        write_line(fmt::format("dq_raw_write_final: {}", failure));
        // The frame stays whole under its temporary name; say so where
        // operators look for the newest file.
        metrics_.filename->store(failure.display());
        return;
    }
    write_line(fmt::format("wrote frame: {}", file.final_path));
    // The frame counts as written even without its MD5 file; only a warning is printed.
    if (!file.md5_written) {
        write_line(
            fmt::format("dq_raw_write_final: the MD5 file of {} could not be written", file.final_path));
    }
    record_written_frame(metrics_, file, written.write_seconds);
}

std::expected<void, pipeline::PipelineError> raw_frame_write_final(RawWriteCompletion& completion,
                                                                    const RawFrameWriteResult& written) {
    // Completion never fails the pipeline; failed writes are recorded as lost frames instead.
    completion.accept(written);
    return {};
}

}  // namespace vorlex
