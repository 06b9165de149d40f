#pragma once

// The running POSIX cksum of the channel-list digest: the same checksum as
// the channel files', so the front-end input's implementation is used.

#include "ifo_stream/cksum.hpp"

namespace simple_frames {

using ifo_stream::CksumState;
using ifo_stream::cksum_finish;
using ifo_stream::cksum_update;

}  // namespace simple_frames
