/*
 * Streams a FileDump as JSON through a JsonWriter. The JsonReport constructor opens an object and
 * its files array, add appends one object per file, and finish closes both, so calls must run
 * construct, add any number of times, then finish. Each file object holds path, ok, error, an
 * optional checks object and frames. Each frame lists every detector and history entry, plus the
 * adc and proc channels that pass is_listed, with their data and aux vectors and the samples
 * vector_samples returns.
 */
#include <fmt/format.h>

#include "printers.hpp"

namespace frame_dump {

namespace {

// Lower-case names here, whereas the text printer writes a bad checksum as BAD; the return after
// the switch covers a value outside the three enumerators.
const char* crc_state(gwf::FileCrcState state) {
    switch (state) {
    case gwf::FileCrcState::Ok: return "ok";
    case gwf::FileCrcState::Bad: return "bad";
    case gwf::FileCrcState::Absent: return "absent";
    }
    return "absent";
}

// Complex pairs become a two-element array and floats are widened to double, so 0.1f appears as
// 0.10000000149011612 and NaN or infinities become the writer's strings; integers and strings use
// their own overloads.
void sample(JsonWriter& json, const Sample& s) {
    std::visit([&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::pair<float, float>> ||
                      std::is_same_v<T, std::pair<double, double>>) {
            json.begin_array();
            json.value(static_cast<double>(v.first));
            json.value(static_cast<double>(v.second));
            json.end_array();
        } else if constexpr (std::is_same_v<T, float>) {
            json.value(static_cast<double>(v));
        } else {
            json.value(v);
        }
    }, s);
}

// Writes name as a key, then an array with one object per vector; samples come from
// vector_samples, so with --samples all each vector is decoded here a second time.
void vectors(JsonWriter& json, std::string_view name, const std::vector<gwf::StoredVect>& list,
             const FileDump& dump, const DumpSettings& settings) {
    json.key(name);
    json.begin_array();
    for (const gwf::StoredVect& v : list) {
        json.begin_object();
        json.field("name", v.name);
        json.field("compress", v.compress);
        json.field("type", type_name(v.type));
        json.field("ndata", v.n_data);
        json.field("nbytes", v.n_bytes);
        json.key("dims");
        json.begin_array();
        for (const gwf::Dimension& d : v.dims) {
            json.begin_object();
            json.field("nx", d.nx);
            json.field("dx", d.dx);
            json.field("startx", d.start_x);
            json.field("unitx", d.unit_x);
            json.end_object();
        }
        json.end_array();
        json.field("unity", v.unit_y);
        json.key("samples");
        json.begin_array();
        for (const Sample& s : vector_samples(dump, v, settings)) {
            sample(json, s);
        }
        json.end_array();
        json.end_object();
    }
    json.end_array();
}

// Detectors and history are written in full, while adc and proc entries are filtered by the
// channel list.
void frame(JsonWriter& json, const gwf::StoredFrame& f, const FileDump& dump,
           const DumpSettings& settings) {
    json.begin_object();
    json.field("name", f.name);
    json.field("run", f.run);
    json.field("frame", f.frame);
    json.field("data_quality", f.data_quality);
    json.field("gps_s", f.gtime_s);
    json.field("gps_n", f.gtime_n);
    json.field("uleaps", static_cast<std::int64_t>(f.uleap_s));
    json.field("dt", f.dt);
    json.key("detectors");
    json.begin_array();
    for (const gwf::Detector& d : f.detect_proc) {
        json.begin_object();
        json.field("name", d.name);
        // The prefix is a fixed-size character array; copying it whole and then cutting at the
        // first NUL through c_str() drops any padding, so a padded X2 comes out as "X2".
        std::string prefix(d.prefix.data(), d.prefix.size());
        json.field("prefix", std::string_view(prefix.c_str()));
        json.field("longitude", d.longitude);
        json.field("latitude", d.latitude);
        json.field("elevation", static_cast<double>(d.elevation));
        json.field("arm_x_azimuth", static_cast<double>(d.arm_x_azimuth));
        json.field("arm_y_azimuth", static_cast<double>(d.arm_y_azimuth));
        json.field("arm_x_altitude", static_cast<double>(d.arm_x_altitude));
        json.field("arm_y_altitude", static_cast<double>(d.arm_y_altitude));
        json.field("arm_x_midpoint", static_cast<double>(d.arm_x_midpoint));
        json.field("arm_y_midpoint", static_cast<double>(d.arm_y_midpoint));
        json.field("local_time", d.local_time);
        json.end_object();
    }
    json.end_array();
    json.key("history");
    json.begin_array();
    for (const gwf::History& h : f.history) {
        json.begin_object();
        json.field("name", h.name);
        json.field("time", h.time);
        json.field("comment", h.comment);
        json.end_object();
    }
    json.end_array();
    json.key("adc");
    json.begin_array();
    for (const gwf::StoredAdc& a : f.adc) {
        if (!is_listed(a.name, settings)) {
            continue;
        }
        json.begin_object();
        json.field("name", a.name);
        json.field("comment", a.comment);
        json.field("channel_group", a.channel_group);
        json.field("channel_number", a.channel_number);
        json.field("nbits", a.n_bits);
        json.field("bias", static_cast<double>(a.bias));
        json.field("slope", static_cast<double>(a.slope));
        json.field("units", a.units);
        json.field("sample_rate", a.sample_rate);
        json.field("time_offset", a.time_offset);
        json.field("fshift", a.f_shift);
        json.field("phase", static_cast<double>(a.phase));
        json.field("data_valid", a.data_valid);
        vectors(json, "data", a.data, dump, settings);
        vectors(json, "aux", a.aux, dump, settings);
        json.end_object();
    }
    json.end_array();
    json.key("proc");
    json.begin_array();
    for (const gwf::StoredProc& p : f.proc) {
        if (!is_listed(p.name, settings)) {
            continue;
        }
        json.begin_object();
        json.field("name", p.name);
        json.field("comment", p.comment);
        json.field("type", p.type);
        json.field("subtype", p.sub_type);
        json.field("time_offset", p.time_offset);
        json.field("t_range", p.t_range);
        json.field("fshift", p.f_shift);
        json.field("phase", static_cast<double>(p.phase));
        json.field("f_range", p.f_range);
        json.field("bw", p.bandwidth);
        vectors(json, "data", p.data, dump, settings);
        vectors(json, "aux", p.aux, dump, settings);
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

}  // namespace

// Writes the opening of the document at once; settings are held by reference, so they must outlive
// the report.
JsonReport::JsonReport(std::FILE* out, const DumpSettings& settings)
    : out_(out), settings_(settings), json_(out) {
    json_.begin_object();
    json_.key("files");
    json_.begin_array();
}

void JsonReport::add(const FileDump& dump) {
    JsonWriter& json = json_;
    json.begin_object();
    json.field("path", dump.path);
    // ok and error come from the same optional, so ok is true exactly when error is null.
    json.field("ok", !dump.error.has_value());
    json.key("error");
    if (dump.error) {
        json.value(*dump.error);
    } else {
        json.null();
    }
    // The checks object appears only with --check, so readers must test for the key.
    if (settings_.check) {
        json.key("checks");
        json.begin_object();
        json.field("file_crc", crc_state(dump.checksums.file_crc));
        json.field("structure_crcs_checked", dump.checksums.structure_crcs_checked);
        json.field("structure_crcs_bad", dump.checksums.structure_crcs_bad);
        json.end_object();
    }
    json.key("frames");
    json.begin_array();
    // A file that failed to read still gets an empty frames array, so every file entry has the
    // same keys.
    if (dump.file) {
        for (const gwf::StoredFrame& f : dump.file->frames) {
            frame(json, f, dump, settings_);
        }
    }
    json.end_array();
    json.end_object();
}

// Closes what the constructor opened; the newline goes straight to the stream after the document.
void JsonReport::finish() {
    json_.end_array();
    json_.end_object();
    std::fputs("\n", out_);
}

}  // namespace frame_dump
