#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace ifo_stream::detail {

// A fault that may repeat every cycle is reported when first seen, then at
// most once per interval, with the number of times it happened since the
// report before.
class RateLimitedReport {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimitedReport(Clock::duration interval) : interval_(interval) {}

    // Counts one more; the count to report when a line is due now.
    std::optional<std::uint64_t> due() {
        ++count_;
        const auto now = Clock::now();
        if (last_ && now - *last_ < interval_) return std::nullopt;
        last_ = now;
        return std::exchange(count_, 0);
    }

private:
    Clock::duration interval_;
    std::uint64_t count_ = 0;
    std::optional<Clock::time_point> last_;
};

}  // namespace ifo_stream::detail
