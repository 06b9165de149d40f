/*
 * Keeps one set of metric cells per DCU slot: its status, its missed cycles this second and their
 * running sum, named after the DCU's model. build_dcu_metrics re-lays the table whenever a channel
 * list is loaded. publish_dcu_status then writes each second's status words into it.
 */
#include "vorlex/input/dcu_metrics.hpp"

#include <map>

#include <fmt/format.h>

namespace vorlex::input_loop {

namespace {

// A status word equal to this is shown as 0 and counted as reported.
constexpr std::uint32_t kStatusReported = 2;

// A cell that is published when its registration works, and only written otherwise.
IntCell dcu_cell(MetricsRegistry& registry, const std::string& name) {
    auto cell = int_metric(registry, name, -1, 1);
    return cell ? *cell : std::make_shared<IntMetricCell>();
}

}  // namespace

void build_dcu_metrics(DcuMetricTable& table, MetricsRegistry& registry, const ModelNames& model_names) {
    // Old entries are first moved out by model name, leaving every slot default. A model that
    // moves to another DCU number then keeps its cells and CRC sum instead of registering its
    // names again.
    std::map<std::string, DcuMetrics> by_model;
    for (DcuMetrics& entry : table) {
        std::string name = entry.model_name;
        by_model.insert_or_assign(std::move(name), std::exchange(entry, DcuMetrics{}));
    }
    for (std::size_t dcu = 0; dcu < model_names.size(); ++dcu) {
        if (!model_names[dcu]) {
            continue;
        }
        const std::string& model = *model_names[dcu];
        DcuMetrics& slot = table[dcu];
        if (auto known = by_model.find(model); known != by_model.end()) {
            slot = std::move(known->second);
            // Erasing hands the old cells to one DCU only; a model listed for a second DCU gets
            // freshly made cells.
            by_model.erase(known);
        } else {
            slot.model_name = model;
            slot.status = dcu_cell(registry, fmt::format("{}_STATUS", model));
            slot.crc_per_second = dcu_cell(registry, fmt::format("{}_CRC_CPS", model));
            slot.crc_sum = dcu_cell(registry, fmt::format("{}_CRC_SUM", model));
        }
        // dcu_id follows the slot's position, so a moved model's entry takes its new number.
        slot.dcu_id = static_cast<std::uint8_t>(dcu);
    }
}

std::int32_t publish_dcu_status(DcuMetricTable& table, const ifo_stream::DcuStatusTable& status) {
    std::int32_t reported = 0;
    for (std::size_t dcu = 0; dcu < table.size(); ++dcu) {
        std::uint32_t word = status[dcu].status;
        // Status 2 is stored as 0 and any other word as it is, cast to a signed 32-bit value.
        table[dcu].status->store(static_cast<std::int32_t>(word == kStatusReported ? 0 : word));
        table[dcu].crc_per_second->store(static_cast<std::int32_t>(status[dcu].missed_cycles));
        // The sum grows by each second's missed cycles and, through the by-model move, survives a
        // rebuild of the table.
        table[dcu].crc_sum->add(static_cast<std::int32_t>(status[dcu].missed_cycles));
        // Both status 2 and the configuration-changed status count towards the returned number of
        // reporting DCUs.
        if (word == kStatusReported || word == static_cast<std::uint32_t>(ifo_stream::kStatusConfigChanged)) {
            ++reported;
        }
    }
    return reported;
}

}  // namespace vorlex::input_loop
