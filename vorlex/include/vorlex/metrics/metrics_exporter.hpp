#pragma once
// The "epics" exporter: serves every registered metric cell as an EPICS
// process variable named by the prefix, "_" and the metric name in capitals.

#include <atomic>
#include <memory>
#include <string>

#include "vorlex/core/config_info.hpp"
#include "vorlex/metrics/metrics_registry.hpp"

namespace vorlex {

// The variable name of a metric after the prefix: `uptime_seconds` is "_UPTIME_SECONDS".
std::string metric_variable_name(std::string_view metric_name);

// Runs on the "epics" thread until `done` is set. About once a second it
// adds the variables of new registrations; between those it lets the server
// answer clients ten times. Every registry gone only means no new variables:
// status stays served until `done`. Ends at once, silently, when the server
// cannot be created.
void epics_metrics_loop(std::shared_ptr<std::atomic<bool>> done, const ConfigInfo& config,
                        RegistrationReceiver registrations);

}  // namespace vorlex
