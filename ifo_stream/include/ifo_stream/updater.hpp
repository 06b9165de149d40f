#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "ifo_stream/published_second.hpp"
#include "ifo_stream/shmem.hpp"

namespace ifo_stream {

// Body of the data store's updater thread: follows the buffer's cycle counter,
// gathers the 16 cycles of each GPS second and publishes them; reloads the
// channel list ("file://...") on a separate thread when a DCU reports a
// configuration checksum that the loaded list lacks. Runs until `run` is
// cleared or the buffer cannot be followed; its end is recorded in `shared`.
void updater_loop(std::string channel_list_uri, std::shared_ptr<StoreShared> shared,
                  std::shared_ptr<std::atomic<bool>> run, ShmemPtr buffer);

}  // namespace ifo_stream
