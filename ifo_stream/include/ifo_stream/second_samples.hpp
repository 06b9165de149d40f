#pragma once

// Turning one published second into per-channel samples and per-DCU status.

#include <cstdint>

#include "ifo_stream/published_second.hpp"
#include "ifo_stream/structs.hpp"

namespace ifo_stream {

// The channel's samples of `second`: cycle i fills values i * (rate / 16) on;
// a cycle without data reads 0xBAD, one whose DCU reports another checksum than
// `expected_crc` reads 0x2000, both with zero values. A channel of DCU 0
// receives no data (gps 0).
ChannelSamples build_channel_samples(const IFOChannel& channel, const PublishedSecond& second,
                                     std::uint32_t expected_crc);

// For every DCU: the OR of its 16 status words (0xBAD for a missed cycle) and
// its missed-cycle count. DCU 0 is always (0xBAD, 16).
void fill_dcu_status_table(const PublishedSecond& second, DcuStatusTable& table);

}  // namespace ifo_stream
