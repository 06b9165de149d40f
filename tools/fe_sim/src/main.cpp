// vorlex-fe-sim: a front-end simulator for tests and demonstrations.

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "fe_sim/config_generator.hpp"
#include "fe_sim/simulator.hpp"

namespace {

// Set by request_stop and polled by Simulator::run; it is atomic because the handler writes it
// asynchronously.
std::atomic<bool> g_stop{false};

// Uses C linkage because it is handed to sigaction, and it only stores the flag.
extern "C" void request_stop(int) { g_stop = true; }

// Makes SIGINT and SIGTERM end run at its next check of g_stop instead of ending the process at
// once. The handlers are installed only for run, so generate keeps the default actions.
void install_signal_handlers() {
    struct sigaction action{};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// "A:B[:C]" as numbers; `min` and `max` fields.
std::optional<std::vector<std::int64_t>> fields(const std::string& text, std::size_t min, std::size_t max) {
    std::vector<std::int64_t> values;
    std::size_t start = 0;
    // Splits at each colon. Every part must be a whole decimal number, or hex after a lowercase
    // 0x, with nothing left over: "0x10:-3" gives {16, -3}, while "1:" and "1:x" give nullopt.
    while (true) {
        std::size_t end = text.find(':', start);
        std::string_view part(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        int base = part.starts_with("0x") ? 16 : 10;
        if (base == 16) part.remove_prefix(2);
        std::int64_t value = 0;
        auto [ptr, error] = std::from_chars(part.data(), part.data() + part.size(), value, base);
        // part.empty() rejects an empty field or a bare 0x, and ptr must reach the end, so "12abc"
        // fails instead of giving 12.
        if (part.empty() || error != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
        values.push_back(value);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The count is checked after parsing, so "1:2:3" for a two-field option fails here.
    if (values.size() < min || values.size() > max) return std::nullopt;
    return values;
}

// Reduces modulo 2^32: 4294967297 becomes 1.
std::uint32_t u32(std::int64_t value) { return static_cast<std::uint32_t>(value); }

// Converts the repeatable fault options; a malformed one is a usage error.
template <typename Fault, typename Make>
std::vector<Fault> parse_faults(const std::vector<std::string>& texts, const char* option, std::size_t min,
                                std::size_t max, Make make) {
    std::vector<Fault> faults;
    for (const std::string& text : texts) {
        auto values = fields(text, min, max);
        // Only the first field, the second or the DCU that each option starts with, is
        // range-checked here. Makers check any later field they need bounded. ValidationError is a
        // CLI::ParseError, so a bad value reaches the same handler as a bad flag.
        if (!values || (*values)[0] < 0 || (*values)[0] > 0xFFFFFFFFll) {
            throw CLI::ValidationError(option, "cannot read \"" + text + "\"");
        }
        // make receives between min and max fields, so it may index below min without checks and
        // tests v.size() for the optional ones.
        faults.push_back(make(*values));
    }
    return faults;
}

std::vector<ifo_stream::DataType> parse_types(const std::vector<std::string>& names) {
    std::vector<ifo_stream::DataType> types;
    for (const std::string& name : names) {
        // "all" expands in place, so "all,Int8" lists Int8 twice, and generate then deals it out
        // like any other entry.
        if (name == "all") {
            types.insert(types.end(), ifo_stream::kAllDataTypes.begin(), ifo_stream::kAllDataTypes.end());
            continue;
        }
        // A name must match data_type_name exactly, case included.
        auto found = std::find_if(ifo_stream::kAllDataTypes.begin(), ifo_stream::kAllDataTypes.end(),
                                  [&](auto type) { return ifo_stream::data_type_name(type) == name; });
        // An unknown name fails the whole option rather than being skipped.
        if (found == ifo_stream::kAllDataTypes.end()) throw CLI::ValidationError("--types", "unknown type " + name);
        types.push_back(*found);
    }
    return types;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Front-end simulator: writes 16 cycles per GPS second into a POSIX shared-memory buffer laid out as "
        "the front ends lay it out (buffer header, per-DCU headers, data), with every channel filled from a "
        "deterministic pattern of channel name, GPS second and sample index (see README.md and pattern.py)."};
    // Exactly one subcommand is required, so the else branch below handles generate.
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Print the options of every subcommand and exit");

    // CLI11 writes parsed values straight into these fields, and capture_default_str shows their
    // defaults in --help.
    fe_sim::GeneratorOptions generate;
    // Kept as text and mapped onto DataType values by parse_types after parsing.
    std::vector<std::string> type_names = {"all"};
    auto* gen = app.add_subcommand("generate", "write a channel configuration: master file, ini and par files");
    gen->add_option("--dir", generate.directory, "directory for the files (created if missing)")->required();
    gen->add_option("--ifo", generate.ifo, "interferometer prefix of channel and file names")->capture_default_str();
    gen->add_option("--dcus", generate.dcus, "number of DCUs")->capture_default_str();
    gen->add_option("--first-dcu", generate.first_dcu, "id of the first DCU, the others follow")->capture_default_str();
    gen->add_option("--channels", generate.channels, "regular channels over all DCUs")->capture_default_str();
    gen->add_option("--rates", generate.rates, "sample rates used in turn (multiples of 16; 0 for a channel that sends nothing)")
        ->delimiter(',')
        ->capture_default_str();
    gen->add_option("--types", type_names,
                    "sample types used in turn: all, Int8, Int16, Int32, Int64, Float32, Float64, Complex32, "
                    "UInt8, UInt16, UInt32, UInt64")
        ->delimiter(',')
        ->capture_default_str();
    gen->add_option("--test-points", generate.test_points_per_dcu, "test points per DCU, in par files (0: none)")
        ->capture_default_str();
    std::vector<std::string> same_names;
    gen->add_option("--same-name", same_names,
                    "DCU:J:DCU2:K  channel K of DCU2 gets the name of channel J of DCU, which keeps it (a duplicate "
                    "name, in one file or across two)");

    fe_sim::SimulatorOptions run;
    std::uint32_t start_gps = 0;
    // Fault options arrive as raw text, may each be repeated, and are converted only after
    // app.parse succeeds.
    std::vector<std::string> jumps, changes, bad, missed, stalls, paddings, cuts, shrinks;
    auto* sim = app.add_subcommand("run", "write cycles for the channels of a master file");
    sim->add_option("--master", run.master, "master file naming the channel files")->required();
    sim->add_option("--buffer", run.buffer,
                    "buffer NAME, mbuf://NAME or shm://NAME: the POSIX shared-memory object /NAME")
        ->capture_default_str();
    sim->add_option("--size-mb", run.size_mb, "buffer size in megabytes")->capture_default_str();
    sim->add_option("--start-gps", start_gps, "first GPS second written (default: the next second of the clock)");
    sim->add_option("--seconds", run.seconds, "seconds to write (0: until SIGINT or SIGTERM)")->capture_default_str();
    sim->add_option("--rate", run.rate, "speed as a multiple of real time (16 cycles per second at 1)")
        ->capture_default_str();
    sim->add_option("--status", run.status_word, "DCU status word written normally (2 reads as good)")
        ->capture_default_str();
    sim->add_option("--gps-jump", jumps, "AT:BY  when second AT is due, write AT+BY instead and go on from there");
    sim->add_option("--config-change", changes,
                    "AT[:DCU]  before second AT, append a line to the DCU's ini file (default: the first DCU) and "
                    "announce its new checksum");
    sim->add_option("--bad-status", bad, "AT:DCU[:WORD]  the DCU reports WORD (default 0x4000) in every cycle of AT");
    sim->add_option("--miss-cycle", missed, "AT:CYCLE[:DCU]  leave out cycle CYCLE of AT (only the DCU's part)");
    sim->add_option("--stall", stalls,
                    "AT:SECONDS  before second AT the counter stands still for SECONDS of simulated time, that is "
                    "SECONDS / --rate of real time (0: until stopped)");
    sim->add_option("--pad", paddings,
                    "DCU:BYTES  in every cycle the DCU's data is followed by BYTES of padding, counted in the data "
                    "length its header states");
    sim->add_option("--cut-short", cuts,
                    "AT:DCU:BYTES  in every cycle of AT the DCU writes and states BYTES less data than its channels "
                    "take; the next DCU follows right after");
    sim->add_option("--shrink", shrinks, "AT:BYTES  before second AT, cut the shared-memory object to BYTES and stop");

    try {
        app.parse(argc, argv);
        // *sim is true only when run was the chosen subcommand.
        if (*sim) {
            // 0 stands for "not given", so second 0 itself cannot be requested.
            if (start_gps != 0) run.start_gps = start_gps;
            // BY stays a signed 64-bit offset, so jumps can go back as well as forward.
            run.gps_jumps = parse_faults<fe_sim::GpsJump>(jumps, "--gps-jump", 2, 2, [](auto& v) {
                return fe_sim::GpsJump{u32(v[0]), v[1]};
            });
            run.config_changes = parse_faults<fe_sim::ConfigChange>(changes, "--config-change", 1, 2, [](auto& v) {
                return fe_sim::ConfigChange{u32(v[0]), v.size() > 1 ? std::optional(u32(v[1])) : std::nullopt};
            });
            run.bad_statuses = parse_faults<fe_sim::BadStatus>(bad, "--bad-status", 2, 3, [](auto& v) {
                // WORD may be written in hex, such as 0x4000, which is also the value used when it
                // is absent.
                return fe_sim::BadStatus{u32(v[0]), u32(v[1]), v.size() > 2 ? u32(v[2]) : 0x4000u};
            });
            run.missed_cycles = parse_faults<fe_sim::MissedCycle>(missed, "--miss-cycle", 2, 3, [](auto& v) {
                return fe_sim::MissedCycle{u32(v[0]), u32(v[1]),
                                           v.size() > 2 ? std::optional(u32(v[2])) : std::nullopt};
            });
            run.stalls = parse_faults<fe_sim::Stall>(stalls, "--stall", 2, 2, [](auto& v) {
                // SECONDS is parsed as an integer and then widened, so fractions cannot be given
                // here.
                return fe_sim::Stall{u32(v[0]), double(v[1])};
            });
            run.paddings = parse_faults<fe_sim::Padding>(paddings, "--pad", 2, 2, [](auto& v) {
                // BYTES needs its own check because parse_faults bounds only the first field.
                if (v[1] < 0 || v[1] > 0xFFFFFFFFll) throw CLI::ValidationError("--pad", "BYTES out of range");
                return fe_sim::Padding{u32(v[0]), u32(v[1])};
            });
            run.cuts = parse_faults<fe_sim::CutShort>(cuts, "--cut-short", 3, 3, [](auto& v) {
                if (v[2] < 0 || v[2] > 0xFFFFFFFFll) throw CLI::ValidationError("--cut-short", "BYTES out of range");
                return fe_sim::CutShort{u32(v[0]), u32(v[1]), u32(v[2])};
            });
            run.shrinks = parse_faults<fe_sim::Shrink>(shrinks, "--shrink", 2, 2, [](auto& v) {
                if (v[1] < 0) throw CLI::ValidationError("--shrink", "BYTES cannot be negative");
                // Shrink sizes are 64-bit, so only negatives are refused.
                return fe_sim::Shrink{u32(v[0]), std::uint64_t(v[1])};
            });
        } else {
            generate.types = parse_types(type_names);
            generate.same_names = parse_faults<fe_sim::SameName>(same_names, "--same-name", 4, 4, [](auto& v) {
                // The order DCU:J:DCU2:K maps onto named_like_dcu, named_like_index, dcu and
                // index.
                return fe_sim::SameName{u32(v[0]), u32(v[1]), u32(v[2]), u32(v[3])};
            });
        }
    } catch (const CLI::ParseError& error) {
        // Prints the help text or the error and returns the matching exit code; --help also
        // arrives here as a ParseError.
        return app.exit(error);
    }

    if (*gen) {
        auto master = fe_sim::generate_configuration(generate);
        if (!master) {
            fmt::print(stderr, "vorlex-fe-sim: {}\n", master.error());
            return 1;
        }
        // Only the master path goes to stdout, ready to pass to run --master.
        fmt::print("{}\n", master->string());
        return 0;
    }

    install_signal_handlers();
    // Errors from create and from run are reported the same way and exit with status 1.
    auto simulator = fe_sim::Simulator::create(std::move(run));
    if (!simulator) {
        fmt::print(stderr, "vorlex-fe-sim: {}\n", simulator.error());
        return 1;
    }
    // Returns once the configured seconds are written or a signal has set g_stop.
    if (auto done = simulator->run(g_stop); !done) {
        fmt::print(stderr, "vorlex-fe-sim: {}\n", done.error());
        return 1;
    }
    return 0;
}
