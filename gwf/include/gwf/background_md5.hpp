#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "gwf/md5.hpp"

namespace gwf {

// An MD5 digest computed on a thread of its own. `update` copies the bytes
// into one of a few chunks and returns, so hashing overlaps the caller's own
// work (compressing and writing a frame file); the caller waits only while
// every chunk is still queued for hashing.
class BackgroundMd5 {
public:
    BackgroundMd5();
    BackgroundMd5(const BackgroundMd5&) = delete;
    BackgroundMd5& operator=(const BackgroundMd5&) = delete;
    ~BackgroundMd5() = default;

    void update(std::span<const std::byte> bytes);
    // The digest of everything fed so far, once all of it has been hashed;
    // feeding may go on afterwards.
    Md5Digest digest();

private:
    using Chunk = std::vector<std::byte>;

    void hand_over_filling_chunk();
    void hash_chunks(std::stop_token stop);

    Md5 md5_;  // used by the hashing thread, and by digest() once it is idle
    Chunk filling_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Chunk> queued_;  // oldest first
    std::vector<Chunk> spare_;  // hashed, ready to be filled again
    std::size_t chunks_ = 1;    // chunks allocated, the filling one included
    bool hashing_ = false;
    std::jthread thread_;  // last: starts once everything it uses exists
};

}  // namespace gwf
