/*
 * Writes a FileDump as indented lines: the path and a header summary, then for each frame its
 * detectors, its history and the listed adc and proc channels, with one line per data or aux
 * vector. With check set a checksum line follows. The last line is always ok or ERROR with the
 * message, so a failed read prints just the path, the optional check line and the error.
 */
#include <fmt/format.h>

#include "printers.hpp"

namespace frame_dump {

namespace {

// Complex values print as (re, im) and strings in quotes; floats stay floats, so 0.1f prints as
// 0.1.
std::string sample_text(const Sample& s) {
    return std::visit([](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::pair<float, float>> ||
                      std::is_same_v<T, std::pair<double, double>>) {
            return fmt::format("({}, {})", v.first, v.second);
        } else if constexpr (std::is_same_v<T, std::string>) {
            return fmt::format("\"{}\"", v);
        } else {
            return fmt::format("{}", v);
        }
    }, s);
}

// A vector line lists samples only when vector_samples returns some, and " ..." marks that fewer
// were shown than nData, e.g. 5 of 64.
void vector_lines(std::FILE* out, std::string_view role, const std::vector<gwf::StoredVect>& list,
                  const FileDump& dump, const DumpSettings& settings) {
    for (const gwf::StoredVect& v : list) {
        std::string line = fmt::format("      {} {}: {}, compress {}, nData {}, nBytes {}", role,
                                       v.name, type_name(v.type), v.compress, v.n_data, v.n_bytes);
        const auto samples = vector_samples(dump, v, settings);
        if (!samples.empty()) {
            line += ", samples";
            for (const Sample& s : samples) {
                line += ' ';
                line += sample_text(s);
            }
            if (samples.size() < v.n_data) {
                line += " ...";
            }
        }
        fmt::print(out, "{}\n", line);
    }
}

// Unlike in the JSON printer, a bad checksum is written in capitals here.
const char* crc_state(gwf::FileCrcState state) {
    switch (state) {
    case gwf::FileCrcState::Ok: return "ok";
    case gwf::FileCrcState::Bad: return "BAD";
    case gwf::FileCrcState::Absent: return "absent";
    }
    return "absent";
}

}  // namespace

void print_text(std::FILE* out, const FileDump& dump, const DumpSettings& settings) {
    fmt::print(out, "{}\n", dump.path);
    if (dump.file) {
        const gwf::FileHeader& h = dump.file->header;
        // Only checksum scheme 1 prints as CRC; any other value prints as none.
        fmt::print(out, "  format version {}, library {} minor {}, {}, file checksum {}, {} frame(s){}\n",
                   h.version, h.library, h.library_minor,
                   h.byte_order == gwf::ByteOrder::Little ? "little-endian" : "big-endian",
                   h.checksum_scheme == 1 ? "CRC" : "none", dump.file->frames.size(),
                   dump.file->has_table_of_contents ? ", table of contents" : "");
        for (const gwf::StoredFrame& f : dump.file->frames) {
            // {:09} zero-pads the nanoseconds, so 5 ns after second 100 prints as GPS
            // 100.000000005.
            fmt::print(out, "  frame {} \"{}\" run {}: GPS {}.{:09}, dt {} s, ULeapS {}, dataQuality {:#x}\n",
                       f.frame, f.name, f.run, f.gtime_s, f.gtime_n, f.dt, f.uleap_s, f.data_quality);
            for (const gwf::Detector& d : f.detect_proc) {
                fmt::print(out, "    detector \"{}\" prefix \"{}\": longitude {}, latitude {}, elevation {} m\n",
                           d.name, std::string(d.prefix.data(), 2).c_str(), d.longitude, d.latitude,
                           d.elevation);
            }
            for (const gwf::History& hist : f.history) {
                fmt::print(out, "    history \"{}\" at {}: {}\n", hist.name, hist.time, hist.comment);
            }
            for (const gwf::StoredAdc& a : f.adc) {
                if (is_listed(a.name, settings)) {
                    fmt::print(out, "    adc {}: rate {} Hz, units \"{}\", dataValid {}\n", a.name,
                               a.sample_rate, a.units, a.data_valid);
                    vector_lines(out, "data", a.data, dump, settings);
                    vector_lines(out, "aux", a.aux, dump, settings);
                }
            }
            for (const gwf::StoredProc& p : f.proc) {
                if (is_listed(p.name, settings)) {
                    fmt::print(out, "    proc {}: type {}, subType {}, tRange {} s\n", p.name, p.type,
                               p.sub_type, p.t_range);
                    vector_lines(out, "data", p.data, dump, settings);
                    vector_lines(out, "aux", p.aux, dump, settings);
                }
            }
        }
    }
    if (settings.check) {
        fmt::print(out, "  check: file checksum {}, {} structure checksums checked, {} bad\n",
                   crc_state(dump.checksums.file_crc), dump.checksums.structure_crcs_checked,
                   dump.checksums.structure_crcs_bad);
    }
    // The status line is printed for every file, including one that could not be read.
    fmt::print(out, "  {}\n", dump.error ? "ERROR: " + *dump.error : std::string("ok"));
}

}  // namespace frame_dump
