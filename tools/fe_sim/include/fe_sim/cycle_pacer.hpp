#pragma once

// When the simulator writes each cycle. The reader polls the cycle counter and
// takes only the latest cycle, so two cycles written too close together lose
// the first of them: a writer that is late catches up on its schedule only as
// far as a minimum spacing allows, and one that fell more than a whole period
// behind goes on from the current time instead of writing a burst.

#include <chrono>

namespace fe_sim {

class CyclePacer {
public:
    using Clock = std::chrono::steady_clock;

    // The first cycle is due at `start`; `min_spacing` is capped at `period`.
    CyclePacer(Clock::duration period, Clock::duration min_spacing, Clock::time_point start);

    // The earliest time the next cycle may be written.
    Clock::time_point next_write() const;

    // Records a cycle written at `at` and schedules the next one.
    void written(Clock::time_point at);

    // Starts the schedule again at `now`, after the counter stood still on purpose.
    void restart(Clock::time_point now);

private:
    Clock::duration period_;
    Clock::duration min_spacing_;
    Clock::time_point due_;
    Clock::time_point last_written_;
};

}  // namespace fe_sim
