#pragma once

// Front-end simulator: writes 16 cycles per GPS second into a POSIX
// shared-memory buffer laid out as the front ends lay it out, with the
// configured channels filled from the documented pattern, and injects faults
// on request.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fe_sim {

// From GPS second `at` on, the seconds written are shifted by `by`.
struct GpsJump {
    std::uint32_t at;
    std::int64_t by;
};
// At second `at` the DCU's channel file gets a new line and its new checksum is announced.
struct ConfigChange {
    std::uint32_t at;
    std::optional<std::uint32_t> dcu;  // the first DCU when absent
};
// During second `at` the DCU reports `word` as its status in every cycle.
struct BadStatus {
    std::uint32_t at;
    std::uint32_t dcu;
    std::uint32_t word = 0x4000;
};
// Cycle `cycle` of second `at` is not written (only the DCU's part, when given).
struct MissedCycle {
    std::uint32_t at;
    std::uint32_t cycle;
    std::optional<std::uint32_t> dcu;
};
// Before second `at` the cycle counter stands still for `seconds` of simulated
// time, `seconds / rate` of real time (for ever when 0).
struct Stall {
    std::uint32_t at;
    double seconds;
};
// In every cycle the DCU's data is followed by `bytes` bytes of padding, which
// its header counts in its data length.
struct Padding {
    std::uint32_t dcu;
    std::uint32_t bytes;
};
// During second `at` the DCU writes `bytes` bytes less data than its channels
// take, and states that length.
struct CutShort {
    std::uint32_t at;
    std::uint32_t dcu;
    std::uint32_t bytes;
};
// Before second `at` the shared-memory object is cut to `bytes` bytes and the
// simulator stops writing.
struct Shrink {
    std::uint32_t at;
    std::uint64_t bytes;
};

struct SimulatorOptions {
    std::filesystem::path master;
    // "NAME", "mbuf://NAME" or "shm://NAME": the POSIX shared-memory object "/NAME".
    std::string buffer = "local_dc";
    std::uint64_t size_mb = 100;
    std::optional<std::uint32_t> start_gps;  // the current GPS second when absent
    std::uint64_t seconds = 0;                // 0: until stopped
    double rate = 1.0;                        // 16 cycles per second times this
    std::uint32_t status_word = 2;
    std::vector<GpsJump> gps_jumps;
    std::vector<ConfigChange> config_changes;
    std::vector<BadStatus> bad_statuses;
    std::vector<MissedCycle> missed_cycles;
    std::vector<Stall> stalls;
    std::vector<Padding> paddings;
    std::vector<CutShort> cuts;
    std::vector<Shrink> shrinks;
};

// The GPS second of the system clock.
std::uint32_t current_gps_second();

class Simulator {
public:
    static std::expected<Simulator, std::string> create(SimulatorOptions options);

    Simulator(Simulator&&) noexcept;
    Simulator& operator=(Simulator&&) noexcept;
    ~Simulator();

    // Writes seconds until the configured number is done or `stop` is set.
    std::expected<void, std::string> run(const std::atomic<bool>& stop);

private:
    struct State;
    explicit Simulator(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace fe_sim
