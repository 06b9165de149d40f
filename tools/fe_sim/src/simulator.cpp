/*
 * Drives a front-end simulation. It loads the DCU channel files listed in a master file, checks
 * the requested faults against those DCUs, maps a shared buffer and attaches a cycle writer to it.
 * run then steps through GPS seconds. Before each second it applies GPS jumps, stalls, a buffer
 * shrink and configuration changes, and start_second sets the per-channel pattern bases and header
 * words. Each of 16 cycles then waits on the pacer, refills the reused per-DCU records, and writes
 * and publishes one block.
 */
#include "fe_sim/simulator.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "fe_sim/cycle_pacer.hpp"
#include "fe_sim/pattern.hpp"
#include "ifo_stream/channel_config.hpp"
#include "ifo_stream/cycle_writer.hpp"
#include "shared_buffer.hpp"

namespace fe_sim {
namespace {

using Clock = std::chrono::steady_clock;
using ifo_stream::DcuCycleRecord;
using ifo_stream::IFOChannel;

// 16 cycles make one GPS second, numbered 0 to 15.
constexpr std::uint32_t kCycles = 16;
constexpr std::int64_t kGpsEpochUnix = 315964800;
constexpr std::int64_t kLeapSeconds = 18;
// The data store polls the cycle counter every 2 ms and takes the latest
// cycle: cycles published closer together than this could be taken as one.
constexpr auto kMinCycleSpacing = std::chrono::milliseconds(5);
constexpr std::byte kPaddingByte{0xEE};

void say(const std::string& line) {
    // Flushing each line lets a process reading this output through a pipe see it at once.
    fmt::print("vorlex-fe-sim: {}\n", line);
    std::fflush(stdout);
}

// One simulated DCU: its regular channel file and what it writes.
struct SimulatedDcu {
    std::uint32_t id = 0;
    std::string ini_path;
    std::uint32_t crc = 0;
    // Bytes one cycle of this DCU's channels takes, from the file; cuts are checked against it and
    // cut records are resized from it.
    std::uint64_t data_bytes = 0;
    std::vector<IFOChannel> channels;
    std::vector<std::uint64_t> second_bases;  // per channel, for the second being written
};

std::string strip_scheme(const std::string& buffer) {
    for (std::string_view scheme : {"mbuf://", "shm://"}) {
        if (buffer.starts_with(scheme)) return buffer.substr(scheme.size());
    }
    return buffer;
}

std::expected<std::vector<SimulatedDcu>, std::string> load_dcus(const std::filesystem::path& master) {
    auto paths = ifo_stream::read_master_file(master);
    if (!paths) return std::unexpected(fmt::format("cannot read {}: {}", master.string(), paths.error().display()));
    std::vector<SimulatedDcu> dcus;
    // DCUs keep the master file's order, which becomes the order of records and of DCUs within
    // each block.
    for (const std::string& path : *paths) {
        auto file = ifo_stream::read_channel_file(path);
        if (!file) {
            // An unreadable channel file is reported and skipped; only a duplicate DCU or an empty
            // result ends the load.
            say(fmt::format("skipping {}: {}", path, file.error().display()));
            continue;
        }
        if (file->test_points) continue;  // test points carry no data here
        if (std::any_of(dcus.begin(), dcus.end(), [&](const auto& d) { return d.id == file->owning_dcu; })) {
            return std::unexpected(fmt::format("two channel files for DCU {}", file->owning_dcu));
        }
        SimulatedDcu dcu;
        dcu.id = file->owning_dcu;
        dcu.ini_path = path;
        dcu.crc = file->crc;
        dcu.data_bytes = file->data_bytes;
        dcu.channels = std::move(file->channels);
        dcu.second_bases.resize(dcu.channels.size());
        dcus.push_back(std::move(dcu));
    }
    if (dcus.empty()) return std::unexpected(fmt::format("{} names no usable channel file", master.string()));
    return dcus;
}

bool has_dcu(const std::vector<SimulatedDcu>& dcus, std::uint32_t id) {
    return std::any_of(dcus.begin(), dcus.end(), [&](const SimulatedDcu& d) { return d.id == id; });
}

std::expected<void, std::string> check_faults(const SimulatorOptions& o, const std::vector<SimulatedDcu>& dcus) {
    // A fault that names no DCU passes; only a named DCU with no channel file is rejected.
    auto unknown = [&](std::optional<std::uint32_t> dcu) { return dcu && !has_dcu(dcus, *dcu); };
    for (const auto& f : o.config_changes) {
        if (unknown(f.dcu)) return std::unexpected(fmt::format("--config-change names DCU {}, which has no channel file", *f.dcu));
    }
    for (const auto& f : o.bad_statuses) {
        if (unknown(f.dcu)) return std::unexpected(fmt::format("--bad-status names DCU {}, which has no channel file", f.dcu));
    }
    for (const auto& f : o.missed_cycles) {
        if (f.cycle >= kCycles) return std::unexpected(fmt::format("--miss-cycle names cycle {}, above 15", f.cycle));
        if (unknown(f.dcu)) return std::unexpected(fmt::format("--miss-cycle names DCU {}, which has no channel file", *f.dcu));
    }
    for (const auto& f : o.stalls) {
        // The negated test also rejects NaN; 0 is allowed and means a stall until stop.
        if (!(f.seconds >= 0)) return std::unexpected("a stall cannot last less than 0 seconds");
    }
    for (const auto& f : o.paddings) {
        if (unknown(f.dcu)) return std::unexpected(fmt::format("--pad names DCU {}, which has no channel file", f.dcu));
    }
    for (const auto& f : o.cuts) {
        if (unknown(f.dcu)) return std::unexpected(fmt::format("--cut-short names DCU {}, which has no channel file", f.dcu));
        const auto& dcu = *std::find_if(dcus.begin(), dcus.end(), [&](const SimulatedDcu& d) { return d.id == f.dcu; });
        // Keeping the cut at or below data_bytes stops data_bytes - bytes in write_cycle from
        // wrapping.
        if (f.bytes > dcu.data_bytes) {
            return std::unexpected(fmt::format("--cut-short {} bytes is more than the {} bytes DCU {}'s channels take",
                                               f.bytes, dcu.data_bytes, f.dcu));
        }
    }
    for (const auto& f : o.shrinks) {
        // The buffer holds size_mb << 20 bytes, so with --size-mb 4 a shrink must go below 4194304
        // bytes.
        if (f.bytes >= o.size_mb << 20) {
            return std::unexpected(fmt::format("--shrink to {} bytes does not shrink a {} MB buffer", f.bytes, o.size_mb));
        }
    }
    return {};
}

// What a run has done so far, for its closing line.
struct RunCounts {
    std::uint64_t seconds = 0;        // seconds whose 16 cycles all had their turn
    std::uint64_t cycles = 0;         // cycles published
    std::uint64_t lacking_a_dcu = 0;  // published cycles that --miss-cycle took a DCU's part out of
    std::uint64_t left_out = 0;       // cycles --miss-cycle kept from being published at all

    // Tests and scripts wait for "wrote N seconds", so it comes first.
    std::string closing_line() const {
        return fmt::format("wrote {} seconds, {} cycles ({} of them lacking a DCU), {} cycles left out by --miss-cycle",
                           seconds, cycles, lacking_a_dcu, left_out);
    }
};

template <typename Fault, typename Match>
const Fault* find_fault(const std::vector<Fault>& faults, Match match) {
    // Only the first match counts, so a second fault for the same point is ignored wherever this
    // lookup is used.
    auto at = std::find_if(faults.begin(), faults.end(), match);
    return at == faults.end() ? nullptr : &*at;
}

}  // namespace

std::uint32_t current_gps_second() {
    // Unix seconds minus the GPS epoch plus the fixed leap-second count: Unix time 315964800 gives
    // GPS 18.
    return static_cast<std::uint32_t>(std::int64_t(std::time(nullptr)) - kGpsEpochUnix + kLeapSeconds);
}

struct Simulator::State {
    SimulatorOptions options;
    SharedBuffer buffer;
    // buffer is declared before writer, so the writer is destroyed while the mapping it was
    // attached to still exists.
    ifo_stream::CycleWriter writer;
    std::vector<SimulatedDcu> dcus;
    // The record each DCU writes, in DCU order, refilled every cycle.
    std::vector<DcuCycleRecord> records;
    CyclePacer pacer;
    RunCounts counts;

    void start_second(std::uint32_t gps);
    void fill_cycle(std::uint32_t cycle);
    std::expected<void, std::string> change_configuration(const ConfigChange& change, std::uint32_t gps);
    std::expected<void, std::string> write_cycle(std::uint32_t gps, std::uint32_t cycle);
};

Simulator::Simulator(std::unique_ptr<State> state) : state_(std::move(state)) {}
Simulator::Simulator(Simulator&&) noexcept = default;
Simulator& Simulator::operator=(Simulator&&) noexcept = default;
Simulator::~Simulator() = default;

std::expected<Simulator, std::string> Simulator::create(SimulatorOptions options) {
    // Written as a negated test so that NaN is rejected too.
    if (!(options.rate > 0.0)) return std::unexpected("the rate must be above 0");
    // The 2^24 MB cap keeps size_mb << 20 at or below 2^44 bytes, far from overflow.
    if (options.size_mb == 0 || options.size_mb > (std::uint64_t(1) << 24)) {
        return std::unexpected("the buffer size must be between 1 and 16777216 megabytes");
    }
    auto dcus = load_dcus(options.master);
    if (!dcus) return std::unexpected(dcus.error());
    if (dcus->size() > 256) return std::unexpected("more than 256 DCUs");
    // Faults are checked before the buffer is opened, so bad options never create a shared-memory
    // object.
    if (auto faults = check_faults(options, *dcus); !faults) return std::unexpected(faults.error());

    auto buffer = SharedBuffer::open_or_create(strip_scheme(options.buffer), options.size_mb << 20);
    if (!buffer) return std::unexpected(buffer.error());
    auto writer = ifo_stream::CycleWriter::attach(buffer->address(), buffer->size());
    if (!writer) return std::unexpected(writer.error());
    std::uint64_t bytes = 0;
    std::vector<DcuCycleRecord> records(dcus->size());
    for (std::size_t i = 0; i < dcus->size(); ++i) {
        const SimulatedDcu& dcu = (*dcus)[i];
        const auto* padding = find_fault(options.paddings, [&](const Padding& p) { return p.dcu == dcu.id; });
        // Padding lengthens only this DCU's record; no channel span covers the extra bytes, so
        // fill_cycle leaves them as set here.
        const std::uint64_t length = std::uint64_t(dcu.data_bytes) + (padding ? padding->bytes : 0);
        bytes += length;
        // Header words as used below: 1 holds the checksum, 2 the status, 4 the GPS second and 5
        // the cycle.
        records[i].header = {dcu.id, dcu.crc, 0, 0, 0, 0, 0};
        // Padding bytes that are not zero show a reader that takes them for samples.
        records[i].data.resize(length, kPaddingByte);
    }
    // The sum of every record length, padding included, must fit in one cycle block.
    if (bytes > writer->data_capacity()) {
        return std::unexpected(fmt::format("the channels need {} bytes per cycle but a cycle block of a {} MB "
                                           "buffer holds {}; give a larger --size-mb",
                                           bytes, options.size_mb, writer->data_capacity()));
    }
    // A cycle lasts 1/16 s of simulated time divided by the rate; at rate 2 that is 31.25 ms.
    auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 16.0 / options.rate));
    std::size_t channel_count = 0;
    for (const SimulatedDcu& dcu : *dcus) channel_count += dcu.channels.size();
    say(fmt::format("{} DCUs, {} channels, {} bytes per cycle into {} ({} shared memory, block size {})",
                    dcus->size(), channel_count, bytes, buffer->object_name(),
                    buffer->created() ? "new" : "existing", writer->block_size()));
    // The buffer moves into State with its mapping address, so the writer attached to that address
    // keeps a live mapping.
    auto state = std::make_unique<State>(State{std::move(options), std::move(*buffer), *writer, std::move(*dcus),
                                               std::move(records), CyclePacer(period, kMinCycleSpacing, Clock::now()),
                                               RunCounts{}});
    return Simulator(std::move(state));
}

namespace {

// Sleeps until `until` in short steps; false when stopped first.
bool sleep_until(Clock::time_point until, const std::atomic<bool>& stop) {
    // Sleeping at most 50 ms at a time lets a stop be noticed soon, even during an endless stall.
    while (!stop) {
        auto now = Clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
    }
    return false;
}

}  // namespace

void Simulator::State::start_second(std::uint32_t gps) {
    for (std::size_t d = 0; d < dcus.size(); ++d) {
        SimulatedDcu& dcu = dcus[d];
        for (std::size_t i = 0; i < dcu.channels.size(); ++i) {
            // This is the same base expected_samples computes for this channel and second.
            dcu.second_bases[i] = second_base(name_seed(dcu.channels[i].name), gps);
        }
        // A --bad-status for this second and DCU replaces the usual status word for all 16 cycles
        // of that second.
        auto* bad = find_fault(options.bad_statuses, [&](const BadStatus& b) { return b.at == gps && b.dcu == dcu.id; });
        records[d].header[2] = bad ? bad->word : options.status_word;
        records[d].header[4] = gps;
    }
}

void Simulator::State::fill_cycle(std::uint32_t cycle) {
    for (std::size_t d = 0; d < dcus.size(); ++d) {
        const SimulatedDcu& dcu = dcus[d];
        DcuCycleRecord& record = records[d];
        record.header[5] = cycle;
        for (std::size_t i = 0; i < dcu.channels.size(); ++i) {
            const IFOChannel& channel = dcu.channels[i];
            // With integer division, a 1000 Hz channel gets 62 samples per cycle, and cycle 3
            // writes the second's samples 186 to 247.
            const std::size_t per_cycle = std::size_t(channel.data_rate / 16);
            write_samples(channel.data_type, dcu.second_bases[i], std::uint64_t(cycle) * per_cycle, per_cycle,
                          std::span(record.data).subspan(channel.offset, channel.bytes_per_cycle));
        }
    }
}

std::expected<void, std::string> Simulator::State::change_configuration(const ConfigChange& change,
                                                                        std::uint32_t gps) {
    std::size_t d = 0;
    while (change.dcu && dcus[d].id != *change.dcu) ++d;
    SimulatedDcu& dcu = dcus[d];
    // An appended comment line changes the file's bytes but not its channels; the file is then
    // reread for the checksum it now reports.
    std::ofstream(dcu.ini_path, std::ios::app) << "# configuration changed at GPS " << gps << "\n";
    auto file = ifo_stream::read_channel_file(dcu.ini_path);
    if (!file) return std::unexpected(fmt::format("{} is unreadable after the change", dcu.ini_path));
    dcu.crc = file->crc;
    // Only the checksum reaches later headers; the channel list loaded at start is kept.
    records[d].header[1] = file->crc;
    say(fmt::format("configuration of DCU {} changed at GPS {}: checksum {}", dcu.id, gps, file->crc));
    return {};
}

std::expected<void, std::string> Simulator::State::write_cycle(std::uint32_t gps, std::uint32_t cycle) {
    auto missed = [&](std::optional<std::uint32_t> dcu) {
        return find_fault(options.missed_cycles, [&](const MissedCycle& m) {
                   return m.at == gps && m.cycle == cycle && m.dcu == dcu;
               }) != nullptr;
    };
    // A --miss-cycle with no DCU drops the whole cycle: nothing is written and publish is not
    // called.
    if (missed(std::nullopt)) {
        say(fmt::format("cycle {} of GPS {} not written", cycle, gps));
        ++counts.left_out;
        return {};
    }
    auto cut = [&](std::uint32_t dcu) {
        return find_fault(options.cuts, [&](const CutShort& c) { return c.at == gps && c.dcu == dcu; });
    };
    fill_cycle(cycle);
    const bool lacking_a_dcu = std::ranges::any_of(dcus, [&](const SimulatedDcu& d) { return missed(d.id); });
    const bool cut_short = std::ranges::any_of(dcus, [&](const SimulatedDcu& d) { return cut(d.id) != nullptr; });
    std::expected<void, std::string> block;
    if (!lacking_a_dcu && !cut_short) {
        block = writer.write_block(cycle, records);
    } else {
        // Packed as the headers state: each DCU right after the one before.
        std::vector<DcuCycleRecord> written;
        for (std::size_t d = 0; d < dcus.size(); ++d) {
            if (missed(dcus[d].id)) continue;
            written.push_back(records[d]);
            if (const auto* c = cut(dcus[d].id)) written.back().data.resize(dcus[d].data_bytes - c->bytes);
        }
        block = writer.write_block(cycle, written);
    }
    if (!block) return block;
    // publish is reached only after write_block succeeded; a failure returns before it.
    writer.publish(cycle);
    ++counts.cycles;
    if (lacking_a_dcu) ++counts.lacking_a_dcu;
    return {};
}

std::expected<void, std::string> Simulator::run(const std::atomic<bool>& stop) {
    State& s = *state_;
    const SimulatorOptions& o = s.options;
    // Without --start-gps, writing starts at the next whole GPS second.
    std::uint32_t gps = o.start_gps.value_or(current_gps_second() + 1);
    say(fmt::format("writing from GPS second {} at {} times real time", gps, o.rate));
    s.pacer.restart(Clock::now());
    // seconds == 0 runs until stopped; a second counts only when its body completes, since every
    // break skips the increment.
    for (; (o.seconds == 0 || s.counts.seconds < o.seconds) && !stop; ++s.counts.seconds, ++gps) {
        // A jump is found by the second it precedes; the rest of this pass and the seconds after
        // continue from the new value, which may be lower.
        if (const auto* jump = find_fault(o.gps_jumps, [&](const GpsJump& j) { return j.at == gps; })) {
            gps = static_cast<std::uint32_t>(std::int64_t(gps) + jump->by);
            say(fmt::format("GPS jump by {} to {}", jump->by, gps));
        }
        if (const auto* stall = find_fault(o.stalls, [&](const Stall& st) { return st.at == gps; })) {
            say(stall->seconds > 0 ? fmt::format("counter stalls for {} simulated s ({} s of real time) before GPS {}",
                                                 stall->seconds, stall->seconds / o.rate, gps)
                                   : fmt::format("counter stalls before GPS {} until stopped", gps));
            // Simulated seconds become real ones by dividing by the rate, so 10 s at rate 2 sleeps
            // 5 s; 0 waits on the clock's maximum time point, which only stop ends.
            auto until = stall->seconds > 0
                             ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(stall->seconds / o.rate))
                             : Clock::time_point::max();
            if (!sleep_until(until, stop)) break;
            // Restarting the pacer from now paces the next cycles from the stall's end.
            s.pacer.restart(Clock::now());
        }
        if (const auto* shrink = find_fault(o.shrinks, [&](const Shrink& sh) { return sh.at == gps; })) {
            if (auto cut = s.buffer.shrink(shrink->bytes); !cut) return cut;
            say(fmt::format("buffer cut to {} bytes before GPS {}; writing stops", shrink->bytes, gps));
            // Writing ends here because the mapping past the new size must not be touched.
            break;
        }
        // Unlike the other faults, every configuration change for this second is applied, in the
        // order given.
        for (const ConfigChange& change : o.config_changes) {
            if (change.at != gps) continue;
            if (auto changed = s.change_configuration(change, gps); !changed) return changed;
        }
        s.start_second(gps);
        std::uint32_t cycle = 0;
        for (; cycle < kCycles; ++cycle) {
            if (!sleep_until(s.pacer.next_write(), stop)) break;
            if (auto done = s.write_cycle(gps, cycle); !done) return done;
            s.pacer.written(Clock::now());
        }
        // A stop inside a second leaves that second uncounted and ends the run.
        if (cycle < kCycles) break;
    }
    // The closing line follows a stop or a finished run, but not an error that returned early.
    say(s.counts.closing_line());
    return {};
}

}  // namespace fe_sim
