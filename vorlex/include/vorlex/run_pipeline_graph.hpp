#pragma once

#include <expected>

#include "vorlex/config_info.hpp"
#include "vorlex/errors.hpp"
#include "vorlex/thread_scope.hpp"

namespace vorlex {

// Assembles the processing graph from the settings, starts it, watches it
// until its source has finished and takes it down. Starts the "epics"
// exporter thread inside `scope` and tells it to end on every way out.
// Success after every completed run, whatever ended the source.
std::expected<void, VorlexError> run_pipeline_graph(const ConfigInfo& config, ThreadScope& scope);

}  // namespace vorlex
