#pragma once
// dq_sec_trend: every second's trend points, one per channel.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/error.hpp"
#include "pipeline/queue.hpp"
#include "simple_frames/channel_list_summary.hpp"
#include "vorlex/input/input_loop_output.hpp"
#include "vorlex/trends/parallel_parts.hpp"
#include "vorlex/trends/second_trend_point.hpp"
#include "vorlex/trends/trend_point.hpp"

namespace vorlex::trends {

// The state of dq_sec_trend. The channels are split over the node's thread
// and a few helpers; each channel's point depends on its own samples only,
// so the result does not depend on the split. The name-ordered channel table
// is built once per channel list and reused while the list stays the same.
class SecondTrender {
public:
    SecondTrender(TrendSource source, std::size_t helper_threads);

    std::shared_ptr<const trend_common::TrendOutput<1>> step(const input_loop::InputLoopOutput& second);

private:
    // The channels of one list in name order.
    struct ChannelTable {
        std::shared_ptr<const simple_frames::ChannelListSummary> list;
        // What the table was built from, in input order.
        std::vector<std::string> input_names;
        std::vector<ifo_stream::DataType> input_types;
        std::shared_ptr<const trend_common::TrendNames> names;
        // The input position of each name's channel (the last one of a name
        // given twice).
        std::vector<std::size_t> positions;
        // Each part's entries, balanced by samples: first those reduced
        // four at a time (same type and length), then the others.
        struct Part {
            std::vector<std::size_t> fours;
            std::vector<std::size_t> singles;
        };
        std::vector<Part> parts;
        std::size_t samples = 0;
    };

    bool table_fits(const input_loop::InputLoopOutput& second) const;
    void build_table(const input_loop::InputLoopOutput& second);
    static ChannelTable::Part make_part(const std::vector<ifo_stream::ChannelSamples>& channels,
                                        const std::vector<std::size_t>& positions, std::size_t begin,
                                        std::size_t end);
    void reduce_part(const ChannelTable::Part& part, const std::vector<ifo_stream::ChannelSamples>& channels,
                     std::vector<trend_common::TrendPoint>& points) const;

    TrendSource source_;
    std::size_t helper_threads_;
    // Started with the first second worth splitting.
    std::unique_ptr<ParallelParts> parts_;
    ChannelTable table_;
};

// The body of dq_sec_trend; it has no error of its own.
std::expected<pipeline::Item<trend_common::TrendOutput<1>>, pipeline::PipelineError> sec_trend_step(
    SecondTrender& trender, const input_loop::InputLoopOutput& second);

}  // namespace vorlex::trends
