#include "vorlex/trends/second_trend_point.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

namespace vorlex::trends {

namespace {

using ifo_stream::DataType;
using trend_common::TrendPoint;
using trend_common::TrendValue;
using trend_common::TrendValueType;

__extension__ using Int128 = __int128;
__extension__ using UInt128 = unsigned __int128;

// A half-open range of sample positions.
struct SampleRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Whether the input filled a cycle in itself: missing, or taken under a
// configuration not yet in force.
bool filled_in(std::int32_t status) {
    return status == ifo_stream::kStatusNoData || status == ifo_stream::kStatusConfigChanged;
}

// The samples that came from the front ends: every sample but those of
// cycles the input filled in itself. Samples past the last whole cycle (a
// rate that is not a multiple of 16) count with the cycles that have data.
std::vector<SampleRange> measured_ranges(const ifo_stream::ChannelSamples& channel, std::size_t count) {
    constexpr std::size_t kCycles = ifo_stream::kCyclesPerSecond;
    const std::size_t per_cycle = count / kCycles;
    std::vector<SampleRange> ranges;
    bool any_measured = false;
    for (std::size_t cycle = 0; cycle < kCycles; ++cycle) {
        if (filled_in(channel.status[cycle])) continue;
        any_measured = true;
        const std::size_t begin = cycle * per_cycle;
        if (!ranges.empty() && ranges.back().end == begin) {
            ranges.back().end = begin + per_cycle;
        } else {
            ranges.push_back({begin, begin + per_cycle});
        }
    }
    if (any_measured && count > kCycles * per_cycle) {
        if (!ranges.empty() && ranges.back().end == kCycles * per_cycle) {
            ranges.back().end = count;
        } else {
            ranges.push_back({kCycles * per_cycle, count});
        }
    }
    return ranges;
}

// Whether every cycle carries the front ends' data: the usual case, one
// run over all samples.
bool all_measured(const ifo_stream::ChannelSamples& channel) {
    return std::none_of(channel.status.begin(), channel.status.end(), filled_in);
}

template <typename T>
constexpr bool kSmallInteger = std::is_integral_v<T> && sizeof(T) <= 2;

// The running statistics of one channel. 8- and 16-bit samples are summed
// exactly in 64-bit integers: below 2^23 samples a second every partial sum
// of theirs is exact in a double too, so the result equals the in-order
// double sum.
template <typename T>
struct Running {
    using Sum = std::conditional_t<kSmallInteger<T>, std::conditional_t<std::is_signed_v<T>, std::int64_t,
                                                                           std::uint64_t>,
                                   double>;
    using Square = std::conditional_t<kSmallInteger<T>, std::uint64_t, double>;

    T min{};
    T max{};
    Sum sum{};
    Square squares{};
    std::uint64_t n = 0;
    bool started = false;
};

template <typename T>
double square_of(T x) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
        return static_cast<double>(static_cast<Int128>(x) * x);  // the exact square, rounded once
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return static_cast<double>(static_cast<UInt128>(x) * x);
    } else {
        const auto d = static_cast<double>(x);  // floats are widened before squaring
        return d * d;
    }
}

template <typename T>
void add_samples(Running<T>& running, std::span<const T> samples) {
    std::size_t i = 0;
    if (!running.started) {
        // The extremes start from the first sample that is not NaN; the
        // NaNs before it still count in the sums.
        if constexpr (std::is_floating_point_v<T>) {
            for (; i < samples.size() && std::isnan(samples[i]); ++i) {
                running.sum += static_cast<double>(samples[i]);
                running.squares += square_of(samples[i]);
            }
        }
        if (i == samples.size()) {
            running.n += samples.size();
            return;
        }
        running.min = running.max = samples[i];
        running.started = true;
    }
    T min = running.min;
    T max = running.max;
    auto sum = running.sum;
    auto squares = running.squares;
    for (std::size_t k = i; k < samples.size(); ++k) {
        const T x = samples[k];
        min = x < min ? x : min;
        max = x > max ? x : max;
        if constexpr (kSmallInteger<T>) {
            sum += x;
            const std::int64_t wide = x;
            squares += static_cast<std::uint64_t>(wide * wide);
        } else {
            sum += static_cast<double>(x);
            squares += square_of(x);
        }
    }
    running.min = min;
    running.max = max;
    running.sum = sum;
    running.squares = squares;
    running.n += samples.size();
}

template <typename T>
TrendPoint finish_point(Running<T> running, const ifo_stream::ChannelSamples& channel, TrendValueType type) {
    TrendPoint point;
    point.value_type = type;
    point.conversion = channel.conversion;
    point.data_type = channel.data_type();
    point.min = trend_common::zero_trend_value(type);
    point.max = point.min;
    if (running.n == 0) return point;  // nothing measured: the zero point
    if (!running.started) {
        // Every sample was NaN.
        running.min = running.max = std::numeric_limits<T>::quiet_NaN();
    }
    const auto store = [](TrendValue& slot, T value) {
        std::visit([&](auto& held_value) { held_value = static_cast<std::decay_t<decltype(held_value)>>(value); },
                   slot);
    };
    store(point.min, running.min);
    store(point.max, running.max);
    point.n = running.n;
    const auto count = static_cast<double>(running.n);
    point.mean = static_cast<double>(running.sum) / count;
    point.rms = std::sqrt(static_cast<double>(running.squares) / count);
    return point;
}

template <typename T>
TrendPoint reduce(const std::vector<T>& samples, const ifo_stream::ChannelSamples& channel,
                  TrendValueType type) {
    Running<T> running;
    const std::span<const T> all(samples);
    if (all_measured(channel)) {
        add_samples(running, all);
    } else {
        for (const SampleRange& range : measured_ranges(channel, all.size())) {
            add_samples(running, all.subspan(range.begin, range.end - range.begin));
        }
    }
    return finish_point(running, channel, type);
}

// Types whose every value a double holds exactly, so that extremes found
// among the widened values are the samples' own.
template <typename T>
constexpr bool kExactInDouble = std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::uint32_t> ||
                                std::is_same_v<T, float> || std::is_same_v<T, double>;

// Four channels' samples in one loop, two channels to a register: each
// channel's sums are still added in its own sample order, each lane's
// arithmetic is the same as one channel's alone, but the chains of
// additions overlap in the processor instead of each waiting for the last.
template <typename T>
    requires kExactInDouble<T>
void add_four(std::array<Running<T>, 4>& running, const std::array<const T*, 4>& data, std::size_t count) {
    using Pair = double __attribute__((vector_size(16)));
    const auto pair = [&](std::size_t first, std::size_t i) {
        return Pair{static_cast<double>(data[first][i]), static_cast<double>(data[first + 1][i])};
    };
    Pair min01 = pair(0, 0);
    Pair max01 = min01;
    Pair min23 = pair(2, 0);
    Pair max23 = min23;
    Pair sum01{};
    Pair sum23{};
    Pair squares01{};
    Pair squares23{};
    for (std::size_t i = 0; i < count; ++i) {
        const Pair x01 = pair(0, i);
        const Pair x23 = pair(2, i);
        min01 = x01 < min01 ? x01 : min01;
        max01 = x01 > max01 ? x01 : max01;
        min23 = x23 < min23 ? x23 : min23;
        max23 = x23 > max23 ? x23 : max23;
        sum01 += x01;
        sum23 += x23;
        squares01 += x01 * x01;
        squares23 += x23 * x23;
    }
    const Pair* mins[] = {&min01, &min01, &min23, &min23};
    const Pair* maxs[] = {&max01, &max01, &max23, &max23};
    const Pair* sums[] = {&sum01, &sum01, &sum23, &sum23};
    const Pair* squares[] = {&squares01, &squares01, &squares23, &squares23};
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t lane = k % 2;
        running[k] = Running<T>{static_cast<T>((*mins[k])[lane]), static_cast<T>((*maxs[k])[lane]),
                                (*sums[k])[lane], (*squares[k])[lane], count, true};
    }
}

// Whether four channels can go through add_four: all of them of one type
// and length, fully
// measured, none empty, none starting with NaN.
template <typename T>
bool fit_for_four(const std::array<const ifo_stream::ChannelSamples*, 4>& channels, std::size_t count) {
    if (count == 0) return false;
    for (const auto* channel : channels) {
        const auto* samples = std::get_if<std::vector<T>>(&channel->samples);
        if (samples == nullptr || samples->size() != count || !all_measured(*channel)) return false;
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(samples->front())) return false;
        }
    }
    return true;
}

}  // namespace

void trend_points_of_four(const std::array<const ifo_stream::ChannelSamples*, 4>& channels,
                          const std::array<std::uint64_t, 4>& indexes, TrendSource source,
                          const std::array<TrendPoint*, 4>& points) {
    const auto type = trend_value_type(channels[0]->data_type(), source);
    const bool done = type && std::visit(
        [&](const auto& first) {
            using T = typename std::decay_t<decltype(first)>::value_type;
            if constexpr (kExactInDouble<T>) {
                if (!fit_for_four<T>(channels, first.size())) return false;
                std::array<Running<T>, 4> running;
                std::array<const T*, 4> data{};
                for (std::size_t k = 0; k < 4; ++k) data[k] = std::get<std::vector<T>>(channels[k]->samples).data();
                add_four(running, data, first.size());
                for (std::size_t k = 0; k < 4; ++k) {
                    *points[k] = finish_point(running[k], *channels[k], *type);
                    points[k]->index = indexes[k];
                }
                return true;
            } else {
                return false;
            }
        },
        channels[0]->samples);
    if (done) return;
    for (std::size_t k = 0; k < 4; ++k) {
        if (auto point = trend_point(*channels[k], indexes[k], source)) *points[k] = std::move(*point);
    }
}

std::optional<TrendValueType> trend_value_type(DataType type, TrendSource source) {
    const bool streaming = source == TrendSource::Streaming;
    switch (type) {
        case DataType::Int8: return TrendValueType::Int8;
        case DataType::Int16: return streaming ? TrendValueType::Int16 : TrendValueType::Int16Widened;
        case DataType::Int32: return TrendValueType::Int32;
        case DataType::Int64: return TrendValueType::Int64;
        case DataType::Float32: return TrendValueType::Float32;
        case DataType::Float64: return TrendValueType::Float64;
        case DataType::Complex32: return std::nullopt;
        case DataType::UInt8: return TrendValueType::UInt8;
        case DataType::UInt16: return TrendValueType::UInt16;
        case DataType::UInt32: return streaming ? TrendValueType::UInt32Streaming : TrendValueType::UInt32;
        case DataType::UInt64: return TrendValueType::UInt64;
    }
    return std::nullopt;
}

std::optional<TrendPoint> trend_point(const ifo_stream::ChannelSamples& channel, std::uint64_t index,
                                      TrendSource source) {
    const auto type = trend_value_type(channel.data_type(), source);
    if (!type) return std::nullopt;
    auto point = std::visit(
        [&](const auto& samples) -> TrendPoint {
            using T = typename std::decay_t<decltype(samples)>::value_type;
            if constexpr (std::is_arithmetic_v<T>) {
                return reduce(samples, channel, *type);
            } else {
                return TrendPoint{};  // complex: excluded above
            }
        },
        channel.samples);
    point.index = index;
    return point;
}

std::optional<TrendPoint> trend_mean_rms(const ifo_stream::ChannelSamples& channel, std::uint64_t index) {
    return trend_point(channel, index, TrendSource::FrontEnd);
}

std::optional<TrendPoint> trend_mean_rms_streaming(const ifo_stream::ChannelSamples& channel,
                                                   std::uint64_t index) {
    return trend_point(channel, index, TrendSource::Streaming);
}

}  // namespace vorlex::trends
