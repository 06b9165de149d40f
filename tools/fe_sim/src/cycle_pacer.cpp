/*
 * Paces writes: next_write is the later of the due time and the last write plus the spacing;
 * written advances due by one period, or restarts it from a write more than a period late.
 */
#include "fe_sim/cycle_pacer.hpp"

#include <algorithm>

namespace fe_sim {

CyclePacer::CyclePacer(Clock::duration period, Clock::duration min_spacing, Clock::time_point start)
    : period_(period), min_spacing_(std::min(min_spacing, period)), due_(start), last_written_(start - min_spacing_) {}

CyclePacer::Clock::time_point CyclePacer::next_write() const { return std::max(due_, last_written_ + min_spacing_); }

void CyclePacer::written(Clock::time_point at) {
    last_written_ = at;
    due_ = at - due_ > period_ ? at + period_ : due_ + period_;
}

void CyclePacer::restart(Clock::time_point now) { due_ = now; }

}  // namespace fe_sim
