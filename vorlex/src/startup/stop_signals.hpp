#pragma once

namespace vorlex {

// SIGINT, SIGTERM and SIGHUP ask for an orderly stop instead of ending the
// process, so that a closed terminal does not cut frame writes short: the
// first one is only noted, for the main loop to stop the graph's source;
// a second one ends the process at once, as the signal's default would.
void install_stop_signal_handlers();

// Whether SIGINT, SIGTERM or SIGHUP has arrived since the handlers were installed.
bool stop_signal_received() noexcept;

}  // namespace vorlex
