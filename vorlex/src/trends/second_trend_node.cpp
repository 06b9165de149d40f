/*
 * Turns one second of channel samples into trend points, one for each distinct trendable channel
 * name, in name order. SecondTrender caches a channel table: the input names and types, the input
 * position chosen for each name, and a split of those positions into helper_threads_ + 1 parts of
 * roughly equal sample count. The table is rebuilt only when the channel list changes. step
 * reduces each part into disjoint slots of the output, batching channels of the same type and
 * length in fours. Small seconds are reduced on the calling thread; larger ones run across a
 * lazily created ParallelParts pool.
 */
#include "vorlex/trends/second_trend_node.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace vorlex::trends {

namespace {

using ifo_stream::ChannelSamples;
using trend_common::TrendOutput;
using trend_common::TrendPoint;

// Below this many samples a second is reduced on the node's thread alone:
// waking the helpers would cost more than it saves.
constexpr std::size_t kSamplesWorthSplitting = 1 << 18;

std::size_t sample_count(const ChannelSamples& channel) { return ifo_stream::sample_count(channel.samples); }

}  // namespace

SecondTrender::SecondTrender(TrendSource source, std::size_t helper_threads)
    : source_(source), helper_threads_(helper_threads) {}

// An empty names pointer means no table has been built yet. A matching count is required first.
// Pointer equality of the channel list then accepts at once; otherwise every name and data type
// must match in order.
bool SecondTrender::table_fits(const input_loop::InputLoopOutput& second) const {
    const auto& channels = *second.channels;
    if (!table_.names || channels.size() != table_.input_names.size()) return false;
    if (second.channel_list && second.channel_list == table_.list) return true;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (channels[i].name != table_.input_names[i] || channels[i].data_type() != table_.input_types[i]) {
            return false;
        }
    }
    return true;
}

void SecondTrender::build_table(const input_loop::InputLoopOutput& second) {
    const auto& channels = *second.channels;
    ChannelTable table;
    table.list = second.channel_list;
    table.input_names.reserve(channels.size());
    table.input_types.reserve(channels.size());
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        table.input_names.push_back(channels[i].name);
        table.input_types.push_back(channels[i].data_type());
        // Channels whose type has no trend value type get no point and take no part in the split.
        if (trend_value_type(channels[i].data_type(), source_)) order.push_back(i);
    }
    // By name; of two channels with one name the later one's point wins.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return channels[a].name < channels[b].name; });
    auto names = std::make_shared<trend_common::TrendNames>();
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t position = order[k];
        // After the stable sort, entries with the same name sit next to each other in input order,
        // so skipping each one whose successor shares its name keeps the last. Example: positions
        // 2 and 5 both named "A" keep only 5.
        if (k + 1 < order.size() && channels[order[k + 1]].name == channels[position].name) continue;
        names->push_back(channels[position].name);
        table.positions.push_back(position);
    }
    table.names = std::move(names);

    for (std::size_t position : table.positions) table.samples += sample_count(channels[position]);
    const std::size_t parts = helper_threads_ + 1;
    std::size_t done = 0;
    std::size_t begin = 0;
    std::size_t entry = 0;
    for (std::size_t part = 1; part <= parts; ++part) {
        // Part p ends once the running total reaches samples / parts * p, and the last part takes
        // everything left. Example with 3 parts and counts 100, 150, 50: the targets are 100 and
        // 200, so the parts hold one channel each. With counts 250, 25, 25, part 2 stays empty
        // because 250 already passes its target. table.parts always ends up with exactly parts
        // entries.
        const std::size_t target = part == parts ? table.samples : table.samples / parts * part;
        while (entry < table.positions.size() && (done < target || part == parts)) {
            done += sample_count(channels[table.positions[entry]]);
            ++entry;
        }
        table.parts.push_back(make_part(channels, table.positions, begin, entry));
        begin = entry;
    }
    table_ = std::move(table);
}

SecondTrender::ChannelTable::Part SecondTrender::make_part(const std::vector<ChannelSamples>& channels,
                                                           const std::vector<std::size_t>& positions,
                                                           std::size_t begin, std::size_t end) {
    // Entries of one type and one length, in groups of four.
    std::map<std::pair<ifo_stream::DataType, std::size_t>, std::vector<std::size_t>> alike;
    for (std::size_t entry = begin; entry < end; ++entry) {
        const ChannelSamples& channel = channels[positions[entry]];
        alike[{channel.data_type(), sample_count(channel)}].push_back(entry);
    }
    ChannelTable::Part part;
    for (const auto& [key, entries] : alike) {
        // Within each (type, length) group, whole fours go to fours and the remainder goes to
        // singles. Example: 6 alike entries give 4 in fours and 2 singles. Entries index
        // positions, and therefore the output points.
        const std::size_t grouped = entries.size() / 4 * 4;
        part.fours.insert(part.fours.end(), entries.begin(), entries.begin() + grouped);
        part.singles.insert(part.singles.end(), entries.begin() + grouped, entries.end());
    }
    return part;
}

void SecondTrender::reduce_part(const ChannelTable::Part& part, const std::vector<ChannelSamples>& channels,
                                std::vector<TrendPoint>& points) const {
    // fours holds consecutive runs of four entries from one group, so stepping by 4 keeps each
    // batch alike.
    for (std::size_t k = 0; k < part.fours.size(); k += 4) {
        std::array<const ChannelSamples*, 4> four{};
        std::array<std::uint64_t, 4> indexes{};
        std::array<TrendPoint*, 4> out{};
        for (std::size_t j = 0; j < 4; ++j) {
            const std::size_t entry = part.fours[k + j];
            indexes[j] = table_.positions[entry];
            four[j] = &channels[indexes[j]];
            out[j] = &points[entry];
        }
        trend_points_of_four(four, indexes, source_, out);
    }
    for (std::size_t entry : part.singles) {
        const std::size_t position = table_.positions[entry];
        // The dereference relies on build_table having kept only positions whose type has a trend
        // value.
        points[entry] = *trend_point(channels[position], position, source_);
    }
}

std::shared_ptr<const TrendOutput<1>> SecondTrender::step(const input_loop::InputLoopOutput& second) {
    if (!table_fits(second)) build_table(second);
    // Storing the current list pointer, even after a match by names, lets the next second with the
    // same list pass by pointer alone.
    table_.list = second.channel_list;

    auto output = std::make_shared<TrendOutput<1>>();
    output->run_numbers = second.run_numbers;
    output->gps = second.gps;
    output->points.names = table_.names;
    std::vector<TrendPoint>& points = output->points.points;
    points.resize(table_.positions.size());

    const auto& channels = *second.channels;
    // table_.parts has one entry per thread, so a single part means there are no helpers. In the
    // pooled case, part k runs on thread k and writes only its own point slots, so no lock is
    // needed on points.
    if (table_.samples < kSamplesWorthSplitting || table_.parts.size() == 1) {
        for (const auto& part : table_.parts) reduce_part(part, channels, points);
    } else {
        if (!parts_) parts_ = std::make_unique<ParallelParts>(helper_threads_);
        parts_->run([&](std::size_t part) { reduce_part(table_.parts[part], channels, points); });
    }
    return output;
}

// Adapts step to the pipeline's result type; this path never produces an error.
std::expected<pipeline::Item<TrendOutput<1>>, pipeline::PipelineError> sec_trend_step(
    SecondTrender& trender, const input_loop::InputLoopOutput& second) {
    return trender.step(second);
}

}  // namespace vorlex::trends
