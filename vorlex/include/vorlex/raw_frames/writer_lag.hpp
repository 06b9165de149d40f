#pragma once
// Writers that cannot keep up let frames pile up in memory behind them
// without a word; this says so while there is still time to act.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vorlex {

// How far a frame branch has got: the newest second taken in and how many
// frames have been handed to the writers. Written by the branch's
// accumulator side, read by its completion.
struct FrameBranchProgress {
    std::atomic<std::uint64_t> newest_gps{0};
    std::atomic<std::uint64_t> frames_handed_on{0};
};

// Watches frames as they are completed, in order. Lag is measured against
// the newest second taken in, not the wall clock: the front ends' time is
// what counts.
class WriterLagWatch {
public:
    // `who` heads the line, `writers` names them in it (e.g. "raw frame writers").
    WriterLagWatch(std::string who, std::string writers, std::shared_ptr<const FrameBranchProgress> progress)
        : who_(std::move(who)), writers_(std::move(writers)), progress_(std::move(progress)) {}

    // One frame of `duration` seconds from `gps` has been completed, written
    // or lost, the `completed`-th of the run. A frame completed more than
    // one period after its last second prints how far behind the writers
    // are and how many frames wait, at most once per period.
    void frame_completed(std::uint64_t gps, std::int64_t duration, std::uint64_t completed);

private:
    std::string who_;
    std::string writers_;
    std::shared_ptr<const FrameBranchProgress> progress_;
    // The newest second at the last warning.
    std::optional<std::uint64_t> warned_at_;
};

}  // namespace vorlex
