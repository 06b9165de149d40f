/*
 * Update copies bytes into 1 MiB chunks queued, oldest first, to a thread that feeds them to md5_
 * and returns them as spares; digest flushes the partial chunk and waits for that thread to go
 * idle.
 */
#include "gwf/background_md5.hpp"

#include <algorithm>

namespace gwf {

namespace {

// Four chunks of 1 MiB: enough to keep both threads busy, little memory.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;
constexpr std::size_t kMaxChunks = 4;

}  // namespace

BackgroundMd5::BackgroundMd5()
    : thread_([this](std::stop_token stop) { hash_chunks(std::move(stop)); }) {
    filling_.reserve(kChunkSize);
}

void BackgroundMd5::update(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const std::size_t n = std::min(kChunkSize - filling_.size(), bytes.size());
        filling_.insert(filling_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
        if (filling_.size() == kChunkSize) {
            hand_over_filling_chunk();
        }
    }
}

Md5Digest BackgroundMd5::digest() {
    if (!filling_.empty()) {
        hand_over_filling_chunk();
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queued_.empty() && !hashing_; });
    return md5_.digest();
}

void BackgroundMd5::hand_over_filling_chunk() {
    std::unique_lock lock(mutex_);
    queued_.push_back(std::move(filling_));
    changed_.notify_all();
    // Blocks the caller until a hashed chunk is free or fewer than four exist, so at most 4 MiB is
    // held.
    changed_.wait(lock, [&] { return !spare_.empty() || chunks_ < kMaxChunks; });
    if (!spare_.empty()) {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
        // Clearing keeps the capacity reserved earlier.
        filling_.clear();
        return;
    }
    ++chunks_;
    lock.unlock();
    filling_ = Chunk();
    filling_.reserve(kChunkSize);
}

void BackgroundMd5::hash_chunks(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // Returns false only once stop is requested with nothing queued, so chunks queued before
    // destruction are still hashed.
    while (changed_.wait(lock, stop, [&] { return !queued_.empty(); })) {
        Chunk chunk = std::move(queued_.front());
        queued_.pop_front();
        // Marks md5_ busy so digest waits for this chunk too after the queue empties.
        hashing_ = true;
        lock.unlock();
        md5_.update(chunk);
        lock.lock();
        hashing_ = false;
        spare_.push_back(std::move(chunk));
        changed_.notify_all();
    }
}

}  // namespace gwf
