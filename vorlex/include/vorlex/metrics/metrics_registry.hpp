#pragma once
// The registry through which processing nodes get their metric cells, and
// the registrations that announce each new cell to the EPICS exporter.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorlex/core/errors.hpp"
#include "vorlex/metrics/metrics_cells.hpp"
#include "vorlex/metrics/metrics_channel.hpp"

namespace vorlex {

struct IntRegistration {
    std::string name;
    IntCell cell;
    std::int32_t low = 0;
    std::int32_t high = 0;
};

// The high value of a floating-point metric is always the largest finite double.
struct FloatRegistration {
    std::string name;
    FloatCell cell;
    double low = 0.0;
};

struct TextRegistration {
    std::string name;
    TextCell cell;
};

using MetricRegistration = std::variant<IntRegistration, FloatRegistration, TextRegistration>;
using RegistrationSender = ChannelSender<MetricRegistration>;
using RegistrationReceiver = ChannelReceiver<MetricRegistration>;

class MetricsRegistry {
public:
    explicit MetricsRegistry(std::vector<RegistrationSender> senders) : senders_(std::move(senders)) {}
    MetricsRegistry(const MetricsRegistry&) = delete;
    MetricsRegistry& operator=(const MetricsRegistry&) = delete;

    // The cell already under `name`, whatever its kind; otherwise `fresh`,
    // stored under the name and announced with `registration` on every
    // sender (a send to an exporter that has ended is dropped).
    MetricCell find_or_register(std::string_view name, MetricCell fresh,
                                const MetricRegistration& registration);

private:
    std::vector<RegistrationSender> senders_;
    std::mutex mutex_;
    std::map<std::string, MetricCell, std::less<>> cells_;
};

// The cell of the name, made and announced on first request. A name taken by
// another kind is a `GeneralError` "Requested PV, {}, exists but is not ...".
std::expected<IntCell, VorlexError> int_metric(MetricsRegistry& registry, std::string_view name,
                                               std::int32_t low, std::int32_t high);
std::expected<FloatCell, VorlexError> float_metric(MetricsRegistry& registry, std::string_view name,
                                                   double low);
std::expected<TextCell, VorlexError> string_metric(MetricsRegistry& registry, std::string_view name);

// How far one frame output is through its current frame.
struct ProgressEntry {
    std::string name;
    std::int32_t maximum = 0;
};

struct ProgressCell {
    IntCell cell;
    std::int32_t maximum = 0;
};

// One int cell with range -1 to the maximum per entry, in order; an entry
// whose registration fails is left out.
std::vector<ProgressCell> register_progress_metrics(MetricsRegistry& registry,
                                                    const std::vector<ProgressEntry>& entries);

}  // namespace vorlex
