/*
 * Counts the frames each output could not write, keeping only the latest reason. It joins the
 * tallies of all outputs of a run into one summary. Every read and write takes the object's mutex,
 * so writer threads can share one tally.
 */
#include "vorlex/core/lost_frames.hpp"

#include <fmt/format.h>

namespace vorlex {

void LostFrames::add(std::string reason) {
    std::lock_guard lock(mutex_);
    ++count_;
    last_reason_ = std::move(reason);
}

std::uint64_t LostFrames::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::optional<std::string> LostFrames::summary() const {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return std::nullopt;
    // For example, three losses give "3 <output> could not be written (last: <reason>)".
    return fmt::format("{} {} could not be written (last: {})", count_, output_, last_reason_);
}

std::shared_ptr<LostFrames> RunLosses::output(std::string name) {
    auto tally = std::make_shared<LostFrames>(std::move(name));
    std::lock_guard lock(mutex_);
    outputs_.push_back(tally);
    return tally;
}

std::optional<std::string> RunLosses::summary() const {
    std::lock_guard lock(mutex_);
    std::optional<std::string> joined;
    for (const auto& output : outputs_) {
        auto lost = output->summary();
        if (!lost) continue;
        // Outputs with no loss are skipped; with no loss anywhere the result stays empty.
        joined = joined ? *joined + "; " + *lost : *lost;
    }
    return joined;
}

}  // namespace vorlex
