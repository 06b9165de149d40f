#pragma once
// The raw frame writers dq_raw_write0..N-1 and the completion stage
// dq_raw_write_final, which gives the files their final names in frame order.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>

#include "pipeline/error.hpp"
#include "pipeline/queue.hpp"
#include "vorlex/core/lost_frames.hpp"
#include "vorlex/metrics/metrics_cells.hpp"
#include "vorlex/metrics/metrics_writer_status.hpp"
#include "vorlex/raw_frames/raw_frame_items.hpp"
#include "vorlex/raw_frames/writer_lag.hpp"

namespace vorlex {

struct RawWriterState {
    // Shared by every writer: how many are writing right now.
    IntCell busy_writers;
    // This writer's own STATE_{index}: 1 while writing.
    IntCell own_state;
    std::size_t index = 0;
};

// Writes one frame under its temporary name. A frame that cannot be written
// is reported, its partial file removed, and the failure handed on for the
// completion to skip: the writer goes on with the next frame.
std::expected<pipeline::Item<raw_data::RawFrameWriteResult>, pipeline::PipelineError> raw_frame_write(
    RawWriterState& state, const raw_data::SequencedBundle& frame);

// The state of dq_raw_write_final. Results wait here until every earlier
// frame has been completed.
class RawWriteCompletion {
public:
    // Lost frames are counted in `lost`; `lag` watches the frames completed.
    RawWriteCompletion(WriterStatusMetrics metrics, std::shared_ptr<LostFrames> lost, WriterLagWatch lag)
        : metrics_(std::move(metrics)), lost_(std::move(lost)), lag_(std::move(lag)) {}
    RawWriteCompletion(RawWriteCompletion&& other) noexcept;
    RawWriteCompletion& operator=(RawWriteCompletion&&) = delete;
    RawWriteCompletion(const RawWriteCompletion&) = delete;
    RawWriteCompletion& operator=(const RawWriteCompletion&) = delete;
    // When the stage ends with frames still waiting behind one that never
    // came (its writer failed), they are completed in order all the same:
    // their files are whole.
    ~RawWriteCompletion();

    // Takes one writer's result and completes every frame whose turn has
    // come: a written frame gets its final name, unless a stored frame holds
    // it; a lost one is counted and shown in the status cells.
    void accept(const raw_data::RawFrameWriteResult& written);

    std::uint64_t next_sequence() const noexcept { return next_sequence_; }
    std::size_t waiting() const noexcept { return waiting_.size(); }

private:
    void complete(const raw_data::RawFrameWriteResult& written);
    void give_final_name(const raw_data::RawFrameWriteResult& written);

    WriterStatusMetrics metrics_;
    std::shared_ptr<LostFrames> lost_;
    WriterLagWatch lag_;
    std::map<std::uint64_t, raw_data::RawFrameWriteResult> waiting_;
    std::uint64_t next_sequence_ = 0;
};

// The completion sink's body: never fails, a lost frame or a rename failure
// is reported and the next frames are completed.
std::expected<void, pipeline::PipelineError> raw_frame_write_final(
    RawWriteCompletion& completion, const raw_data::RawFrameWriteResult& written);

}  // namespace vorlex
