/*
 * Checks a file's table of contents against the frames read from it. Frames are sorted by GPS
 * seconds and nanoseconds, with stable sorting so equal times keep file order. The frame positions
 * must match the frame count, and each one must lead to its frame's header, either directly or
 * across dictionary records. Then the ADC and processed channel lists are checked: names sorted
 * and unique, each position equal to the channel's offset in that frame (0 where the frame lacks
 * it), and every channel of every frame listed.
 */
#include "toc_check.hpp"

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

namespace gwf::reader {

namespace {

Error corrupt(const ParsedStructure& toc, std::string_view what) {
    return Error{ErrorKind::CorruptFrameFile,
                 fmt::format("FrTOC at offset {}: {}", toc.offset, what)};
}

// Reads element i of an unsigned integer field as a position or count.
std::uint64_t element(const FieldValue& value, std::size_t i) {
    return std::get<std::uint64_t>(value.elements[i]);
}

// Whether `position` is `target` itself or the first of the dictionary
// records written right before it.
bool leads_to(std::uint64_t position, std::uint64_t target, std::span<const StructureStart> starts) {
    // starts must be sorted by offset; lower_bound finds the first start at or after position.
    auto at = std::lower_bound(starts.begin(), starts.end(), position,
                               [](const StructureStart& s, std::uint64_t p) { return s.offset < p; });
    // Every start between position and target must be a dictionary record; any other structure in
    // between means the position does not lead to the target.
    for (; at != starts.end() && at->offset < target; ++at) {
        if (!at->dictionary) {
            return false;
        }
    }
    return at != starts.end() && at->offset == target;
}

// The first position of every channel name in every frame.
template <typename Channel>
std::vector<std::map<std::string, std::uint64_t, std::less<>>> channel_positions(
    std::span<const StoredFrame* const> frames, std::vector<Channel> StoredFrame::*channels) {
    // One map per frame, in the sorted frame order; emplace keeps the first offset when a name
    // repeats within a frame.
    std::vector<std::map<std::string, std::uint64_t, std::less<>>> out(frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (const Channel& c : frames[f]->*channels) {
            out[f].emplace(c.name, c.offset);
        }
    }
    return out;
}

template <typename Channel>
std::expected<void, Error> check_channels(const ParsedStructure& toc, std::string_view kind,
                                          std::string_view names_field,
                                          std::string_view positions_field,
                                          std::span<const StoredFrame* const> frames,
                                          std::vector<Channel> StoredFrame::*channels) {
    const auto& names = toc.field(names_field).elements;
    const FieldValue& positions = toc.field(positions_field);
    // An empty name list skips every check for this kind of channel, including the check that no
    // channel is missing from the index.
    if (names.empty()) {
        return {};  // not indexed
    }
    const auto in_frames = channel_positions(frames, channels);
    for (std::size_t c = 0; c < names.size(); ++c) {
        const auto& name = std::get<std::string>(names[c]);
        // Requiring strictly increasing names rejects both disorder and duplicates: "A" followed
        // by "A" fails here.
        if (c > 0 && !(std::get<std::string>(names[c - 1]) < name)) {
            return std::unexpected(corrupt(toc, fmt::format(
                "the {} channel names are not sorted and unique at {}", kind, name)));
        }
        for (std::size_t f = 0; f < frames.size(); ++f) {
            // Positions are stored name by name, each name with one entry per frame: with 3
            // frames, channel 1 in frame 2 is element 1*3+2 = 5.
            const std::uint64_t position = element(positions, c * frames.size() + f);
            const auto found = in_frames[f].find(name);
            const std::uint64_t actual = found == in_frames[f].end() ? 0 : found->second;
            if (position != actual) {
                return std::unexpected(corrupt(toc, fmt::format(
                    "{} channel {} of frame {} by time is at offset {}, the index says {}", kind, name, f,
                    actual, position)));
            }
        }
    }
    // The names are sorted by now.
    std::vector<std::string_view> indexed_names;
    // binary_search below relies on the order just proven by the loop above.
    indexed_names.reserve(names.size());
    for (const Scalar& n : names) {
        indexed_names.push_back(std::get<std::string>(n));
    }
    // The reverse direction: every channel a frame holds must appear in the index.
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (const auto& [name, offset] : in_frames[f]) {
            if (!std::binary_search(indexed_names.begin(), indexed_names.end(),
                                    std::string_view(name))) {
                return std::unexpected(corrupt(toc, fmt::format(
                    "{} channel {} of frame {} by time is missing from the index", kind, name, f)));
            }
        }
    }
    return {};
}

}  // namespace

std::expected<void, Error> check_table_of_contents(const ParsedStructure& toc,
                                                   std::span<const StoredFrame> file_frames,
                                                   std::span<const StructureStart> starts) {
    // The index lists frames by time, whatever their order in the file.
    std::vector<const StoredFrame*> frames;
    for (const StoredFrame& f : file_frames) {
        frames.push_back(&f);
    }
    // Ties compare equal, so stable_sort keeps frames with the same time in their file order.
    std::stable_sort(frames.begin(), frames.end(), [](const StoredFrame* a, const StoredFrame* b) {
        return std::pair(a->gtime_s, a->gtime_n) < std::pair(b->gtime_s, b->gtime_n);
    });
    const FieldValue& frame_positions = toc.field("positionH");
    // Exactly one header position is needed per frame read from the file.
    if (frame_positions.elements.size() != frames.size()) {
        return std::unexpected(corrupt(toc, fmt::format("it lists {} frames, the file has {}",
                                                        frame_positions.elements.size(),
                                                        frames.size())));
    }
    for (std::size_t f = 0; f < frames.size(); ++f) {
        if (!leads_to(element(frame_positions, f), frames[f]->offset, starts)) {
            return std::unexpected(corrupt(toc, fmt::format(
                "frame {} by time starts at offset {}, the index says {}", f, frames[f]->offset,
                element(frame_positions, f))));
        }
    }
    // ADC channels are checked before processed channels, and the first failure is returned.
    auto adc = check_channels(toc, "ADC", "name", "positionADC", frames, &StoredFrame::adc);
    if (!adc) {
        return adc;
    }
    return check_channels(toc, "processed", "nameProc", "positionProc", frames, &StoredFrame::proc);
}

}  // namespace gwf::reader
