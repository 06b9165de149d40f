#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "class_layouts.hpp"
#include "gwf/structures.hpp"

namespace gwf {

class StructureBuilder;

// Collects what the FrTOC indexes while frames are written: frames, the
// dictionary, detectors, ADC and processed-data channels. Positions are
// byte offsets of the structures themselves.
class TableOfContents {
public:
    void add_frame(const FrameH& frame, std::uint64_t position);
    void add_dictionary(ClassId id, std::string_view name);
    void add_detector(const std::string& name, std::uint64_t position);
    void add_adc(const AdcData& adc, std::uint64_t position);
    void add_proc(const ProcData& proc, std::uint64_t position);

    // Lays out the FrTOC fields after the common header, chkSum excluded.
    void build(StructureBuilder& builder) const;

private:
    struct FrameEntry {
        std::uint32_t data_quality;
        std::uint32_t gtime_s;
        std::uint32_t gtime_n;
        double dt;
        std::int32_t run;
        std::uint32_t frame;
        std::uint16_t uleap_s;
        std::uint64_t position;
        std::uint64_t first_adc = 0;
    };
    struct ChannelEntry {
        std::uint32_t channel_id = 0;
        std::uint32_t group_id = 0;
        std::vector<std::uint64_t> positions;  // by frame, in file order; 0 = absent
    };
    // One channel position in the current frame; the first of a name wins.
    static void add_channel(std::map<std::string, ChannelEntry>& index, const std::string& name,
                            std::size_t frame, std::uint64_t position, ChannelEntry first);

    std::vector<FrameEntry> frames_;
    std::vector<std::pair<ClassId, std::string_view>> dictionary_;
    std::map<std::string, std::uint64_t> detectors_;
    std::map<std::string, ChannelEntry> adc_;
    std::map<std::string, ChannelEntry> proc_;
};

}  // namespace gwf
