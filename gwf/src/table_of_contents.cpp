/*
 * Accumulates, while frames are written, what the FrTOC lists: each frame's header fields and
 * position, dictionary entries, detector positions, and per-frame positions of ADC and processed
 * channels. build then emits these as parallel arrays through a StructureBuilder, with frames in
 * time order. add_adc and add_proc attach to the most recent frame, so add_frame must come first
 * for each frame. Channels and detectors live in maps keyed by name, so build lists them sorted by
 * name.
 */
#include "table_of_contents.hpp"

#include <algorithm>
#include <numeric>

#include "structure_builder.hpp"

namespace gwf {

void TableOfContents::add_frame(const FrameH& frame, std::uint64_t position) {
    frames_.push_back(FrameEntry{frame.data_quality, frame.gtime_s, frame.gtime_n, frame.dt,
                                 frame.run, frame.frame, frame.uleap_s, position});
}

void TableOfContents::add_dictionary(ClassId id, std::string_view name) {
    dictionary_.emplace_back(id, name);
}

void TableOfContents::add_detector(const std::string& name, std::uint64_t position) {
    detectors_.emplace(name, position);
}

void TableOfContents::add_adc(const AdcData& adc, std::uint64_t position) {
    // Needs a prior add_frame, since back() of an empty vector is undefined. A first_adc of 0
    // means unset, so the frame's first ADC sets it.
    FrameEntry& frame = frames_.back();
    if (frame.first_adc == 0) {
        frame.first_adc = position;
    }
    // The frame index is that of the last frame added.
    add_channel(adc_, adc.name, frames_.size() - 1, position,
                ChannelEntry{adc.channel_number, adc.channel_group, {}});
}

void TableOfContents::add_proc(const ProcData& proc, std::uint64_t position) {
    // Processed channels carry no channel or group id, so zeros are written for them.
    add_channel(proc_, proc.name, frames_.size() - 1, position, ChannelEntry{});
}

void TableOfContents::add_channel(std::map<std::string, ChannelEntry>& index,
                                  const std::string& name, std::size_t frame,
                                  std::uint64_t position, ChannelEntry first) {
    // try_emplace leaves an existing entry alone, so the ids come from a channel's first
    // appearance.
    ChannelEntry& entry = index.try_emplace(name, std::move(first)).first->second;
    // Frames where the channel did not appear are padded with 0. For example, a channel first seen
    // in frame 2 gets {0, 0, position}.
    if (entry.positions.size() <= frame) {
        entry.positions.resize(frame + 1, 0);
    }
    // A name repeated within one frame keeps its first position.
    if (entry.positions[frame] == 0) {
        entry.positions[frame] = position;
    }
}

void TableOfContents::build(StructureBuilder& b) const {
    // Frames are listed in time order, whatever order the file has.
    std::vector<std::size_t> order(frames_.size());
    // stable_sort keeps file order among frames with equal times. For example, times 20, 10, 10
    // give the order 1, 2, 0.
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return std::pair(frames_[x].gtime_s, frames_[x].gtime_n) <
               std::pair(frames_[y].gtime_s, frames_[y].gtime_n);
    });
    // Writes one field for every frame before the next field, which gives the column-by-column
    // layout.
    const auto per_frame = [&](auto field) {
        for (std::size_t k : order) {
            b.put(field(frames_[k]));
        }
    };
    // Counts are cut to 32 bits without a check.
    const auto count = [](std::size_t n) { return static_cast<std::uint32_t>(n); };

    // The leap seconds come from the first frame in file order, not time order, and are 0 with no
    // frames.
    b.put<std::int16_t>(frames_.empty() ? 0 : static_cast<std::int16_t>(frames_.front().uleap_s));
    b.put<std::uint32_t>(count(frames_.size()));
    per_frame([](const FrameEntry& f) { return f.data_quality; });
    per_frame([](const FrameEntry& f) { return f.gtime_s; });
    per_frame([](const FrameEntry& f) { return f.gtime_n; });
    per_frame([](const FrameEntry& f) { return f.dt; });
    per_frame([](const FrameEntry& f) { return f.run; });
    per_frame([](const FrameEntry& f) { return f.frame; });
    per_frame([](const FrameEntry& f) { return f.position; });
    per_frame([](const FrameEntry& f) { return f.first_adc; });
    // Three per-frame lists are written, each filled with zeros.
    for (int unused_list = 0; unused_list < 3; ++unused_list) {  // Ser, Table, Msg
        per_frame([](const FrameEntry&) { return std::uint64_t{0}; });
    }

    b.put<std::uint32_t>(count(dictionary_.size()));
    // Ids are written first, then names, in the order of add_dictionary calls.
    for (const auto& [id, name] : dictionary_) {
        b.put<std::uint16_t>(static_cast<std::uint16_t>(id));
    }
    for (const auto& [id, name] : dictionary_) {
        b.put_string(name);
    }

    b.put<std::uint32_t>(count(detectors_.size()));
    // Detectors are keyed by name, and add_detector's emplace ignores a repeat, so the first
    // position of a name is kept.
    for (const auto& [name, position] : detectors_) {
        b.put_string(name);
    }
    for (const auto& [name, position] : detectors_) {
        b.put<std::uint64_t>(position);
    }

    b.put<std::uint32_t>(0);  // nStatType
    b.put<std::uint32_t>(0);  // nTotalStat

    const auto channel_positions = [&](const std::map<std::string, ChannelEntry>& index) {
        for (const auto& [name, entry] : index) {
            for (std::size_t k : order) {
                // Each channel gets one position per frame in time order. A frame past the end of
                // the channel's vector, where the channel was never seen, gives 0.
                b.put<std::uint64_t>(k < entry.positions.size() ? entry.positions[k] : 0);
            }
        }
    };
    // Names, channel ids, group ids and positions form parallel arrays in name order.
    b.put<std::uint32_t>(count(adc_.size()));
    for (const auto& [name, entry] : adc_) {
        b.put_string(name);
    }
    for (const auto& [name, entry] : adc_) {
        b.put<std::uint32_t>(entry.channel_id);
    }
    for (const auto& [name, entry] : adc_) {
        b.put<std::uint32_t>(entry.group_id);
    }
    channel_positions(adc_);

    b.put<std::uint32_t>(count(proc_.size()));
    for (const auto& [name, entry] : proc_) {
        b.put_string(name);
    }
    channel_positions(proc_);

    // Each of these counts is zero, so no lists follow them.
    b.put<std::uint32_t>(0);  // nSim
    b.put<std::uint32_t>(0);  // nSer
    b.put<std::uint32_t>(0);  // nSummary
    b.put<std::uint32_t>(0);  // nEventType
    b.put<std::uint32_t>(0);  // nTotalEvent
    b.put<std::uint32_t>(0);  // nSimEventType
    b.put<std::uint32_t>(0);  // nTotalSEvent
}

}  // namespace gwf
