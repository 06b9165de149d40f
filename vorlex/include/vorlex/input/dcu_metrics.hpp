#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ifo_stream/structs.hpp"
#include "vorlex/metrics/metrics_cells.hpp"
#include "vorlex/metrics/metrics_registry.hpp"

namespace vorlex::input_loop {

// The status cells of one DCU. A default entry has cells that were never
// registered: they are written every second but never published.
struct DcuMetrics {
    std::string model_name;
    IntCell status = std::make_shared<IntMetricCell>();
    IntCell crc_per_second = std::make_shared<IntMetricCell>();
    IntCell crc_sum = std::make_shared<IntMetricCell>();
    std::uint8_t dcu_id = 0;
};

using DcuMetricTable = std::array<DcuMetrics, ifo_stream::kDcuCount>;
using ModelNames = std::array<std::optional<std::string>, ifo_stream::kDcuCount>;

// Gives every DCU with a model name its cells. A model known before keeps
// its cells (and so its process variables) even when its DCU id changed;
// a new one registers "{model}_STATUS", "{model}_CRC_CPS", "{model}_CRC_SUM";
// a model that disappeared is no longer written.
void build_dcu_metrics(DcuMetricTable& table, MetricsRegistry& registry, const ModelNames& model_names);

// Writes one second's DCU status into the cells; returns how many DCUs
// reported (status word exactly 2 or exactly 0x2000).
std::int32_t publish_dcu_status(DcuMetricTable& table, const ifo_stream::DcuStatusTable& status);

}  // namespace vorlex::input_loop
