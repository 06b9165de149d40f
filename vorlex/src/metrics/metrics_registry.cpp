/*
 * Keeps one cell per metric name and announces each new one to every registered sender. Each typed
 * helper makes a fresh cell and registration and asks find_or_register for the name. It then
 * checks that the returned cell has the requested type. A name first registered as another type
 * yields an error naming the wanted type.
 */
#include "vorlex/metrics/metrics_registry.hpp"

#include <fmt/format.h>

namespace vorlex {

namespace {

VorlexError not_a(std::string_view name, std::string_view kind) {
    return VorlexError(VorlexErrorKind::GeneralError,
                       fmt::format("Requested PV, {}, exists but is not {}", name, kind));
}

}  // namespace

MetricCell MetricsRegistry::find_or_register(std::string_view name, MetricCell fresh,
                                             const MetricRegistration& registration) {
    std::lock_guard lock(mutex_);
    // An existing name wins, and the fresh cell and registration are dropped. The first
    // registration's limits stay, and no announcement repeats.
    if (const auto it = cells_.find(name); it != cells_.end()) return it->second;
    cells_.emplace(std::string(name), fresh);
    // Sending happens under the lock, so each sender gets registrations in the order the names
    // were added.
    for (RegistrationSender& sender : senders_) sender.send(registration);
    return fresh;
}

std::expected<IntCell, VorlexError> int_metric(MetricsRegistry& registry, std::string_view name,
                                               std::int32_t low, std::int32_t high) {
    auto fresh = std::make_shared<IntMetricCell>();
    auto cell = registry.find_or_register(name, fresh, IntRegistration{std::string(name), fresh, low, high});
    if (auto* int_cell = std::get_if<IntCell>(&cell)) return *int_cell;
    return std::unexpected(not_a(name, "an int"));
}

std::expected<FloatCell, VorlexError> float_metric(MetricsRegistry& registry, std::string_view name,
                                                   double low) {
    auto fresh = std::make_shared<FloatMetricCell>();
    auto cell = registry.find_or_register(name, fresh, FloatRegistration{std::string(name), fresh, low});
    if (auto* float_cell = std::get_if<FloatCell>(&cell)) return *float_cell;
    return std::unexpected(not_a(name, "a f64"));
}

std::expected<TextCell, VorlexError> string_metric(MetricsRegistry& registry, std::string_view name) {
    auto fresh = std::make_shared<TextMetricCell>();
    auto cell = registry.find_or_register(name, fresh, TextRegistration{std::string(name), fresh});
    if (auto* text_cell = std::get_if<TextCell>(&cell)) return *text_cell;
    return std::unexpected(not_a(name, "a string"));
}

std::vector<ProgressCell> register_progress_metrics(MetricsRegistry& registry,
                                                    const std::vector<ProgressEntry>& entries) {
    std::vector<ProgressCell> cells;
    for (const ProgressEntry& entry : entries) {
        // Each progress metric ranges from -1 to its maximum. An entry whose name is taken by
        // another type is left out silently, so the result can be shorter than entries.
        if (auto cell = int_metric(registry, entry.name, -1, entry.maximum)) {
            cells.push_back({std::move(*cell), entry.maximum});
        }
    }
    return cells;
}

}  // namespace vorlex
