#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ifo_stream/buffer_layout.hpp"
#include "ifo_stream/cycle_writer.hpp"
#include "ifo_stream/shmem.hpp"

namespace ifo_stream::testing {

// Writes cycles into a POSIX shared-memory buffer on its own thread, one
// every `period`, like a front end. `make` gives the DCU records of a cycle,
// or nothing to skip it; `corrupt` may damage a written block before it is published.
// The store polls the counter and reads only the latest cycle: the default
// period, a front end's 62.5 ms, leaves its reader room to be held up by a
// busy or virtual machine's timer for tens of milliseconds without missing a
// cycle. Faster pacing made the store miss cycles on an idle virtual machine.
class TestFrontEnd {
public:
    using Make = std::function<std::optional<std::vector<DcuCycleRecord>>(std::uint32_t gps, std::uint32_t cycle)>;
    using Corrupt = std::function<void(std::byte* block, std::uint32_t gps, std::uint32_t cycle)>;

    TestFrontEnd(const std::string& shm_name, std::uint64_t size_mb)
        : mapping_(shmem_open(("shm://" + shm_name).c_str(), size_mb)),
          writer_(*CycleWriter::attach(mapping_->address, mapping_->size)) {
        writer_.publish(15);
    }
    ~TestFrontEnd() { stop(); }

    void start(std::uint32_t first_gps, Make make, Corrupt corrupt = {},
               std::chrono::microseconds period = std::chrono::microseconds(62500)) {
        thread_ = std::thread([=, this] {
            for (std::uint32_t gps = first_gps; running_; ++gps) {
                for (std::uint32_t c = 0; c < 16 && running_; ++c) {
                    if (auto dcus = make(gps, c)) {
                        if (!writer_.write_block(c, *dcus)) std::abort();
                        if (corrupt) corrupt(block(c), gps, c);
                        writer_.publish(c);
                    }
                    std::this_thread::sleep_for(period);
                }
            }
        });
    }

    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

    // Where the block of `cycle` lies in the buffer.
    std::byte* block(std::uint32_t cycle) const {
        return static_cast<std::byte*>(mapping_->address) + layout::kBufferHeaderBytes +
               std::uint64_t(cycle) * writer_.block_size();
    }

private:
    ShmemPtr mapping_;
    CycleWriter writer_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace ifo_stream::testing
