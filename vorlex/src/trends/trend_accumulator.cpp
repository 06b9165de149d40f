/*
 * Collects per-second or per-minute trend points into frames of frame_len_sec seconds. Each
 * channel's TrendSeries holds five parallel lists (min, max, n, mean, rms) with one slot per
 * period. TrendAccumulator keeps its series in name order and extends each one with the current
 * point, or with zeros when the channel is absent. New channels are padded with zero slots up to
 * the current slot, so every series has the same length. call requires consecutive, aligned
 * timestamps, merges run numbers, and hands over the whole frame once the frame's last slot is
 * filled, then starts empty again.
 */
#include "vorlex/trends/trend_accumulator.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "vorlex/core/output.hpp"

namespace vorlex::trends {

namespace {

using trend_common::NamedSeries;
using trend_common::TrendPoint;
using trend_common::TrendSeries;
using trend_common::TrendValue;
using trend_common::TrendValueList;

void append_value(TrendValueList& list, const TrendValue& value) {
    std::visit(
        [&](auto& values) {
            using T = typename std::decay_t<decltype(values)>::value_type;
            // Precondition: value holds the list's own element type, otherwise std::get throws;
            // extend_trend_channel rebuilds the lists on a type change before appending.
            values.push_back(std::get<T>(value));
        },
        list);
}

void append_zero(TrendValueList& list) {
    std::visit([](auto& values) { values.emplace_back(); }, list);
}

// The five lists grow together; a difference is a broken invariant.
void check_lengths(const TrendSeries& series) {
    const std::size_t slots = series.n.size();
    if (trend_common::trend_value_list_size(series.min) != slots ||
        trend_common::trend_value_list_size(series.max) != slots || series.mean.size() != slots ||
        series.rms.size() != slots) {
        throw std::logic_error("trend series lists of unequal length");
    }
}

}  // namespace

TrendSeries start_trend_channel(const TrendPoint& point, std::size_t leading, std::size_t capacity) {
    TrendSeries series;
    series.value_type = point.value_type;
    series.conversion = point.conversion;
    series.index = point.index;
    series.data_type = point.data_type;
    // Example: capacity 60 with leading 10 reserves 60 slots, writes ten zero slots, then puts the
    // point in slot 10.
    const std::size_t room = std::max(capacity, leading + 1);
    series.min = trend_common::make_trend_value_list(point.value_type, room);
    series.max = trend_common::make_trend_value_list(point.value_type, room);
    series.n.reserve(room);
    series.mean.reserve(room);
    series.rms.reserve(room);
    for (std::size_t slot = 0; slot < leading; ++slot) extend_with_zeros(series);
    extend_trend_channel(series, point);
    return series;
}

void extend_trend_channel(TrendSeries& series, const TrendPoint& point) {
    // On a type change, n, mean and rms are zeroed in place. min and max become lists of the new
    // type with one zero per existing slot, so all five lists keep equal lengths.
    if (point.value_type != series.value_type) {
        // The channel changed type: the slots before keep no statistics.
        const std::size_t slots = series.n.size();
        std::fill(series.n.begin(), series.n.end(), 0);
        std::fill(series.mean.begin(), series.mean.end(), 0.0);
        std::fill(series.rms.begin(), series.rms.end(), 0.0);
        const std::size_t room = std::max(series.n.capacity(), slots + 1);
        series.min = trend_common::make_trend_value_list(point.value_type, room);
        series.max = trend_common::make_trend_value_list(point.value_type, room);
        for (std::size_t slot = 0; slot < slots; ++slot) {
            append_zero(series.min);
            append_zero(series.max);
        }
        series.value_type = point.value_type;
        series.conversion = point.conversion;
    }
    append_value(series.min, point.min);
    append_value(series.max, point.max);
    // Only the low 32 bits of n are kept, read as signed. Example: 2^32 + 5 is stored as 5.
    series.n.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(point.n)));
    series.mean.push_back(point.mean);
    series.rms.push_back(point.rms);
    check_lengths(series);
}

void extend_with_zeros(TrendSeries& series) {
    append_zero(series.min);
    append_zero(series.max);
    series.n.push_back(0);
    series.mean.push_back(0.0);
    series.rms.push_back(0.0);
    check_lengths(series);
}

template <std::uint64_t N>
TrendAccumulator<N>::TrendAccumulator(std::uint64_t frame_len_sec, bool debug)
    : frame_len_sec_(frame_len_sec), debug_(debug) {
    write_line(fmt::format("created TrendAccumulator<{}> with period of {}", N, frame_len_sec));
}

template <std::uint64_t N>
std::optional<std::string> TrendAccumulator<N>::check(std::uint64_t gps) const {
    // prev_gps_ of 0 means no point has been taken yet. After that, each point must come exactly N
    // seconds after the last. Example: with N 60 and a previous 1200, only 1260 is accepted.
    if (prev_gps_ != 0 && gps != prev_gps_ + N) return "Data gap found in trend";
    if (N > 1 && gps % N != 0) {
        return "Trend accumlator called with a timestamp that does not align to the sample period";
    }
    return std::nullopt;
}

template <std::uint64_t N>
void TrendAccumulator<N>::add_points(const trend_common::TrendPoints& points, std::uint64_t slot) {
    // Both sides are in name order: one walk extends every known channel
    // and collects the new ones.
    const auto& names = *points.names;
    // Slots in one frame; frame_len_sec is expected to be a multiple of N.
    const std::size_t capacity = frame_len_sec_ / N;
    std::vector<NamedSeries> added;
    std::size_t next = 0;
    for (NamedSeries& known : channels_) {
        while (next < names.size() && names[next] < known.name) {
            // Names that sort before the current known channel are new. They start with slot
            // leading zeros, so a channel appearing mid-frame still lines up with the others.
            added.push_back({names[next], start_trend_channel(points.points[next], slot, capacity)});
            ++next;
        }
        if (next < names.size() && names[next] == known.name) {
            extend_trend_channel(known.series, points.points[next]);
            ++next;
        } else {
            // A known channel missing from this point still gets a zero slot, which keeps every
            // series at the same length.
            extend_with_zeros(known.series);
        }
    }
    for (; next < names.size(); ++next) {
        added.push_back({names[next], start_trend_channel(points.points[next], slot, capacity)});
    }
    // added holds only names not already in channels_, and both lists are sorted, so the merge
    // keeps name order without duplicates.
    if (added.empty()) return;
    std::vector<NamedSeries> merged;
    merged.reserve(channels_.size() + added.size());
    std::merge(std::make_move_iterator(channels_.begin()), std::make_move_iterator(channels_.end()),
               std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()),
               std::back_inserter(merged),
               [](const NamedSeries& a, const NamedSeries& b) { return a.name < b.name; });
    channels_ = std::move(merged);
}

template <std::uint64_t N>
std::expected<std::optional<typename TrendAccumulator<N>::Frame>, std::string> TrendAccumulator<N>::call(
    const trend_common::TrendOutput<N>& point) {
    if (debug_) {
        write_line(fmt::format("TrendAccumulator<{}>::call called prev gps:{} frame_len_sec:{}", N,
                               prev_gps_, frame_len_sec_));
    }
    const std::uint64_t gps = point.gps;
    if (auto refused = check(gps)) return std::unexpected(std::move(*refused));

    if (run_numbers_) {
        run_numbers_->merge(point.run_numbers);
    } else {
        run_numbers_ = point.run_numbers;
    }
    // Example: with frame_len_sec 3600, N 60 and gps 1000000020, gps % 3600 is 2820, so the slot
    // is 47 and the last slot is 59. frame_len_sec must not be zero.
    const std::uint64_t slot = gps % frame_len_sec_ / N;
    const std::uint64_t last_slot = frame_len_sec_ / N - 1;
    if (debug_) write_line(fmt::format("gps: {}, index: {}, period {}, last_index {}", gps, slot, N, last_slot));

    add_points(point.points, slot);
    prev_gps_ = gps;
    if (slot != last_slot) {
        if (debug_) write_line(fmt::format("still accumulating (index: {}, last_index: {}", slot, last_slot));
        return std::nullopt;
    }
    // start is the gps of slot 0. If the accumulator began mid-frame, the slots before its first
    // point hold zeros.
    const std::uint64_t start = gps - slot * N;
    if (debug_) write_line(fmt::format("Sending accumulated data, gps: {}, duration: {}", start, frame_len_sec_));
    auto frame = std::make_shared<trend_common::TrendFrameInfo<N>>();
    frame->run_numbers = run_numbers_ ? std::move(*run_numbers_) : RunNumberSet::single(0);
    run_numbers_.reset();
    frame->gps = start;
    frame->duration = frame_len_sec_;
    // run_numbers_ is reset and channels_ is swapped out, so the next frame starts empty.
    frame->channels = std::exchange(channels_, {});
    return Frame(std::move(frame));
}

// Only the one-second and sixty-second periods are instantiated.
template class TrendAccumulator<1>;
template class TrendAccumulator<60>;

}  // namespace vorlex::trends
