#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "morvane_client/series_block.hpp"

namespace vorlex::pelk_loop {

enum class BlockVerdict {
    Accept,   // the block follows the last accepted one (or is the first)
    Repeat,   // it repeats a recently accepted time: skip it
    Jump,     // a gap or an overlap: the stream cannot go on
    Invalid,  // a rate of 0 or less, or a time outside [0, 2^32 s)
};

// The streaming source's check that every block starts where the last
// accepted one ended. Redundant endpoints read in random order may deliver
// a block again some blocks later, so a repeat of any of the last five
// accepted times is skipped, not taken for a jump.
class BlockSequence {
public:
    static constexpr std::size_t kRecentTimes = 5;

    // Judges the next block and prints the lines of a repeat, a jump or an
    // invalid block. An accepted block's end becomes the expected time.
    BlockVerdict check(const morvane_client::SeriesBlock& block);

private:
    std::optional<std::int64_t> expected_;
    std::deque<std::int64_t> recent_;  // newest last
};

}  // namespace vorlex::pelk_loop
