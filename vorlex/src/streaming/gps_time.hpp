#pragma once

#include <cstdint>

#include "morvane_client/series_block.hpp"

namespace vorlex::pelk_loop {

// A GPS time in nanoseconds as whole seconds and the nanoseconds after them,
// both from division truncated toward zero (so both negative before 0).
struct GpsParts {
    std::int64_t seconds;
    std::int64_t nanoseconds;

    explicit GpsParts(std::int64_t time)
        : seconds(time / morvane_client::kNanosecondsPerSecond),
          nanoseconds(time % morvane_client::kNanosecondsPerSecond) {}

    bool whole() const noexcept { return nanoseconds == 0; }
};

}  // namespace vorlex::pelk_loop
