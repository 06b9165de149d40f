#pragma once

namespace vorlex {

// SIGINT, SIGTERM and SIGHUP ask for an orderly stop instead of ending the
// process, so that a closed terminal does not cut frame writes short: the
// first one is only noted, for the main loop to stop the graph's source;
// a second one ends the process at once, as the signal's default would.
// A SIGHUP ignored at start (nohup) stays ignored. SIGINT and SIGTERM stop
// the run even when ignored at start, as a shell starts background jobs
// with SIGINT ignored and scripts still stop them with it.
void install_stop_signal_handlers();

// Whether a stop signal has arrived since the handlers were installed.
bool stop_signal_received() noexcept;

}  // namespace vorlex
