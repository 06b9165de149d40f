/*
 * Warns when the frame writers lag behind the newest second read, at most once per frame period.
 */
#include "vorlex/raw_frames/writer_lag.hpp"

#include <fmt/format.h>

#include "vorlex/core/output.hpp"

namespace vorlex {

void WriterLagWatch::frame_completed(std::uint64_t gps, std::int64_t duration, std::uint64_t completed) {
    if (duration <= 0) return;
    const auto period = static_cast<std::uint64_t>(duration);
    const std::uint64_t last_second = gps + period - 1;
    const std::uint64_t newest = progress_->newest_gps.load();
    // Warns only when the newest gps is more than one period past the frame's last second: gps
    // 1000 with duration 4 ends at 1003, so newest 1008 (5 s behind) warns, and the next warning
    // waits until newest reaches 1012.
    if (newest <= last_second || newest - last_second <= period) return;
    if (warned_at_ && newest < *warned_at_ + period) return;
    warned_at_ = newest;
    const std::uint64_t handed_on = progress_->frames_handed_on.load();
    // Queued frames are those handed on but not yet completed, floored at 0.
    const std::uint64_t queued = handed_on > completed ? handed_on - completed : 0;
    write_line(
        fmt::format("{}: the {} are falling behind: frame at gps {} completed {} s after its last second, {} "
                    "frames queued",
                    who_, writers_, gps, newest - last_second, queued));
}

}  // namespace vorlex
