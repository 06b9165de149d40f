/*
 * Builds zero values and empty, pre-sized value lists for a trend value type, counts a list's
 * elements, and finds a trend point by name. Each TrendValueType maps through one table to a
 * TrendValue alternative index, and zero_trend_value and make_trend_value_list both pick their
 * alternative by that index. TrendPoints::find binary-searches the sorted names and returns the
 * point at the same position.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "vorlex/trends/trend_point.hpp"
#include "vorlex/trends/trend_series.hpp"

namespace vorlex::trend_common {

namespace {

template <std::size_t... I>
TrendValue zero_at(std::size_t index, std::index_sequence<I...>) {
    // Holds one value-initialised value per alternative, in alternative order, so an alternative
    // index selects its zero directly.
    constexpr std::array<TrendValue, sizeof...(I)> zeros{
        TrendValue(std::in_place_index<I>, std::variant_alternative_t<I, TrendValue>{})...};
    return zeros[index];
}

template <std::size_t... I>
TrendValueList empty_list_at(std::size_t index, std::size_t capacity, std::index_sequence<I...>) {
    TrendValueList list;
    ((index == I ? (void)(list.emplace<I>().reserve(capacity)) : (void)0), ...);
    return list;
}

}  // namespace

std::size_t trend_value_index(TrendValueType type) noexcept {
    // Several types share an alternative: types 2 and 3 both give 2, and types 9 and 10 both give
    // 8. Any type value past 11 is clamped to the last entry, so type 15 becomes min(15, 11) = 11
    // and gives 9.
    constexpr std::array<std::size_t, 12> kIndex{0, 1, 2, 2, 3, 4, 5, 6, 7, 8, 8, 9};
    return kIndex[std::min<std::size_t>(static_cast<std::size_t>(type), kIndex.size() - 1)];
}

TrendValue zero_trend_value(TrendValueType type) {
    return zero_at(trend_value_index(type), std::make_index_sequence<std::variant_size_v<TrendValue>>{});
}

TrendValueList make_trend_value_list(TrendValueType type, std::size_t capacity) {
    return empty_list_at(trend_value_index(type), capacity,
                         std::make_index_sequence<std::variant_size_v<TrendValueList>>{});
}

std::size_t trend_value_list_size(const TrendValueList& list) noexcept {
    return std::visit([](const auto& values) { return values.size(); }, list);
}

const TrendPoint* TrendPoints::find(std::string_view name) const {
    // names must be sorted ascending and parallel to points, because a name's offset is used as
    // the point's index; with duplicate names the first one is found.
    const auto found = std::lower_bound(names->begin(), names->end(), name,
                                        [](const std::string& a, std::string_view b) { return a < b; });
    if (found == names->end() || *found != name) return nullptr;
    return &points[static_cast<std::size_t>(found - names->begin())];
}

}  // namespace vorlex::trend_common
