#pragma once
// Frames an output could not write. A writer that fails on one frame goes
// on with the next, so a run can end in order and still have lost data; its
// exit status must say so.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorlex {

// The frames one output lost in this run. Its writers add to it from their
// threads; the main loop reads it once the graph is taken down.
class LostFrames {
public:
    // `output` names the frames in the summary, e.g. "raw frames".
    explicit LostFrames(std::string output) : output_(std::move(output)) {}

    void add(std::string reason);
    std::uint64_t count() const;
    // "N raw frames could not be written (last: <reason>)", or nothing when
    // every frame was written.
    std::optional<std::string> summary() const;

private:
    const std::string output_;
    mutable std::mutex mutex_;
    std::uint64_t count_ = 0;
    std::string last_reason_;
};

// The lost frames of every output of one run.
class RunLosses {
public:
    // A new tally for one output, kept for the summary.
    std::shared_ptr<LostFrames> output(std::string name);
    // The summaries of the outputs that lost frames, joined with "; ".
    std::optional<std::string> summary() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<LostFrames>> outputs_;
};

}  // namespace vorlex
