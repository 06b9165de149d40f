#pragma once
// The items that travel through the raw-frame branch: a complete frame, the
// same frame numbered for its writer, and the writer's account of the file.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pipeline/payload_type_name.hpp"
#include "pipeline/queue.hpp"
#include "simple_frames/frame_data.hpp"
#include "simple_frames/frame_file.hpp"

namespace vorlex::raw_data {

// Holds a frame until exactly one writer takes it out. Items are shared and
// immutable, so the slot is the one part a reader may change.
class FrameSlot {
public:
    explicit FrameSlot(simple_frames::FrameData frame) : frame_(std::move(frame)) {}

    // The frame, or nothing when it has been taken already.
    std::optional<simple_frames::FrameData> take() const {
        std::lock_guard lock(mutex_);
        return std::exchange(frame_, std::nullopt);
    }

private:
    mutable std::mutex mutex_;
    mutable std::optional<simple_frames::FrameData> frame_;
};

// A complete raw frame on its way to a writer.
struct SharedRawFrameBundle {
    SharedRawFrameBundle(std::string prefix, std::string dir, simple_frames::FrameData complete_frame,
                         std::uint64_t start)
        : frame_prefix(std::move(prefix)), frame_dir(std::move(dir)), frame(std::move(complete_frame)),
          gps(start) {}

    std::string frame_prefix;
    // The frame's directory, layout applied.
    std::string frame_dir;
    FrameSlot frame;
    // GPS start second of the frame.
    std::uint64_t gps = 0;
};

// A frame numbered in the order it left the accumulator, from 0.
struct SequencedBundle {
    SequencedBundle(pipeline::Item<SharedRawFrameBundle> frame_bundle, std::uint64_t frame_sequence)
        : bundle(std::move(frame_bundle)), sequence(frame_sequence) {}

    pipeline::Item<SharedRawFrameBundle> bundle;
    std::uint64_t sequence;
};

// A frame its writer could not write; its partial file has been removed.
struct FrameWriteFailure {
    std::uint64_t gps = 0;
    std::int64_t duration = 0;
    // The name the frame would have had.
    std::string final_path;
    // Why, naming the file or directory and the operating system's error.
    std::string reason;

    bool operator==(const FrameWriteFailure&) const = default;
};

// One frame written under its temporary name, or lost.
struct RawFrameWriteResult {
    std::uint64_t sequence = 0;
    std::expected<simple_frames::FrameWriteResult, FrameWriteFailure> result;
    // Whole seconds the write took.
    std::uint32_t write_seconds = 0;
};

}  // namespace vorlex::raw_data

template <>
struct pipeline::PayloadTypeName<vorlex::raw_data::SharedRawFrameBundle> {
    static constexpr std::string_view value = "vorlex::raw_data::SharedRawFrameBundle";
};

template <>
struct pipeline::PayloadTypeName<vorlex::raw_data::SequencedBundle> {
    static constexpr std::string_view value = "vorlex::raw_data::SequencedBundle";
};

template <>
struct pipeline::PayloadTypeName<vorlex::raw_data::RawFrameWriteResult> {
    static constexpr std::string_view value = "vorlex::raw_data::RawFrameWriteResult";
};
