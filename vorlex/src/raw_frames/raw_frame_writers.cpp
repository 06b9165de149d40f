#include "vorlex/raw_frames/raw_frame_writers.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vorlex/startup/errors.hpp"
#include "vorlex/startup/output.hpp"

namespace vorlex {

namespace {

using raw_data::RawFrameWriteResult;

// Marks a writer busy for as long as it lives.
class BusyWriter {
public:
    explicit BusyWriter(RawWriterState& state) : state_(state) {
        state_.busy_writers->add(1);
        state_.own_state->store(1);
    }
    BusyWriter(const BusyWriter&) = delete;
    BusyWriter& operator=(const BusyWriter&) = delete;
    ~BusyWriter() {
        state_.own_state->store(0);
        state_.busy_writers->add(-1);
    }

private:
    RawWriterState& state_;
};

std::expected<simple_frames::FrameWriteResult, VorlexError> write_bundle(
    const raw_data::SharedRawFrameBundle& bundle) {
    auto frame = bundle.frame.take();
    if (!frame) {
        return std::unexpected(VorlexError(VorlexErrorKind::VorlexFrameWritingError,
                                           "Frame object not passed to writer thread"));
    }
    // The frame is dropped once written: its samples are freed as they go out.
    auto written = simple_frames::write_frame_file(*frame, bundle.frame_dir, bundle.frame_prefix, bundle.gps,
                                                   simple_frames::SampleMemory::ReleaseAsWritten);
    if (!written) {
        write_line(fmt::format("Error writing frame {}", written.error().text));
        return std::unexpected(
            VorlexError(VorlexErrorKind::VorlexFrameWritingError, std::move(written.error().text)));
    }
    return std::move(*written);
}

// The first four bytes of the MD5 digest as an unsigned number.
double truncated_checksum(std::int32_t checksum_prefix) {
    return static_cast<double>(static_cast<std::uint32_t>(checksum_prefix));
}

}  // namespace

std::expected<pipeline::Item<RawFrameWriteResult>, pipeline::PipelineError> raw_frame_write(
    RawWriterState& state, const raw_data::SequencedBundle& frame) {
    std::expected<simple_frames::FrameWriteResult, VorlexError> written;
    std::chrono::steady_clock::duration took{};
    {
        BusyWriter busy(state);
        const auto started = std::chrono::steady_clock::now();
        written = write_bundle(*frame.bundle);
        took = std::chrono::steady_clock::now() - started;
    }
    if (!written) {
        const std::string text = written.error().display();
        write_line(fmt::format("dq_raw_write{}: error writing frame: {}", state.index, text));
        return std::unexpected(pipeline::PipelineError::general(text));
    }
    return std::make_shared<const RawFrameWriteResult>(RawFrameWriteResult{
        frame.sequence, std::move(*written),
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(took).count())});
}

RawWriteCompletion::RawWriteCompletion(RawWriteCompletion&& other) noexcept
    : metrics_(std::move(other.metrics_)), waiting_(std::exchange(other.waiting_, {})),
      next_sequence_(other.next_sequence_) {}

RawWriteCompletion::~RawWriteCompletion() {
    if (waiting_.empty()) return;
    write_line(fmt::format(
        "dq_raw_write_final: frame number {} was never written; completing the {} frames written "
        "after it",
        next_sequence_, waiting_.size()));
    for (const auto& [sequence, written] : waiting_) complete(written);
    waiting_.clear();
}

void RawWriteCompletion::accept(const RawFrameWriteResult& written) {
    waiting_.insert_or_assign(written.sequence, written);
    for (auto turn = waiting_.find(next_sequence_); turn != waiting_.end();
         turn = waiting_.find(next_sequence_)) {
        complete(turn->second);
        waiting_.erase(turn);
    }
}

void RawWriteCompletion::complete(const RawFrameWriteResult& written) {
    next_sequence_ = written.sequence + 1;
    const auto& file = written.result;
    if (std::rename(file.temp_path.c_str(), file.final_path.c_str()) != 0) {
        const VorlexError error(VorlexErrorKind::VorlexFrameWritingError,
                                fmt::format("rename '{}' -> '{}': {}", file.temp_path, file.final_path,
                                            io_error_text(std::error_code(errno, std::system_category()))));
        write_line(fmt::format("dq_raw_write_final: {}", error));
        // The frame stays whole under its temporary name; say so where
        // operators look for the newest file.
        metrics_.filename->store(error.display());
        return;
    }
    write_line(fmt::format("wrote frame: {}", file.final_path));
    metrics_.write_sec->store(static_cast<std::int32_t>(written.write_seconds));
    metrics_.frame_size->store(static_cast<double>(file.file_size));
    metrics_.chans_saved->store(static_cast<std::int32_t>(static_cast<std::uint32_t>(file.channel_count)));
    metrics_.frame_gps->store(static_cast<double>(file.gps));
    metrics_.frame_period->store(static_cast<std::int32_t>(static_cast<std::uint32_t>(file.duration)));
    metrics_.frame_prefix->store(file.prefix);
    metrics_.filename->store(file.file_name);
    metrics_.frame_check_sum_trunc->store(truncated_checksum(file.checksum_prefix));
    metrics_.configuration_number->store(file.run);
}

std::expected<void, pipeline::PipelineError> raw_frame_write_final(RawWriteCompletion& completion,
                                                                    const RawFrameWriteResult& written) {
    completion.accept(written);
    return {};
}

}  // namespace vorlex
