#pragma once
// The raw frame writers dq_raw_write0..N-1 and the completion stage
// dq_raw_write_final, which gives the files their final names in frame order.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>

#include "pipeline/error.hpp"
#include "pipeline/queue.hpp"
#include "vorlex/metrics/metrics_cells.hpp"
#include "vorlex/metrics/metrics_writer_status.hpp"
#include "vorlex/raw_frames/raw_frame_items.hpp"

namespace vorlex {

struct RawWriterState {
    // Shared by every writer: how many are writing right now.
    IntCell busy_writers;
    // This writer's own STATE_{index}: 1 while writing.
    IntCell own_state;
    std::size_t index = 0;
};

// Writes one frame under its temporary name. An error ends the writer.
std::expected<pipeline::Item<raw_data::RawFrameWriteResult>, pipeline::PipelineError> raw_frame_write(
    RawWriterState& state, const raw_data::SequencedBundle& frame);

// The state of dq_raw_write_final. Results wait here until every earlier
// frame has been completed.
class RawWriteCompletion {
public:
    explicit RawWriteCompletion(WriterStatusMetrics metrics) : metrics_(std::move(metrics)) {}
    RawWriteCompletion(RawWriteCompletion&& other) noexcept;
    RawWriteCompletion& operator=(RawWriteCompletion&&) = delete;
    RawWriteCompletion(const RawWriteCompletion&) = delete;
    RawWriteCompletion& operator=(const RawWriteCompletion&) = delete;
    // When the stage ends with frames still waiting behind one that never
    // came (its writer failed), they are completed in order all the same:
    // their files are whole.
    ~RawWriteCompletion();

    // Takes one writer's result and completes every frame whose turn has come.
    void accept(const raw_data::RawFrameWriteResult& written);

    std::uint64_t next_sequence() const noexcept { return next_sequence_; }
    std::size_t waiting() const noexcept { return waiting_.size(); }

private:
    void complete(const raw_data::RawFrameWriteResult& written);

    WriterStatusMetrics metrics_;
    std::map<std::uint64_t, raw_data::RawFrameWriteResult> waiting_;
    std::uint64_t next_sequence_ = 0;
};

// The completion sink's body: never fails, a rename failure is reported and
// the next frames are completed.
std::expected<void, pipeline::PipelineError> raw_frame_write_final(
    RawWriteCompletion& completion, const raw_data::RawFrameWriteResult& written);

}  // namespace vorlex
