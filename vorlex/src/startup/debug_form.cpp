/*
 * Renders the startup configuration as text in a fixed debug notation: records as `Name { field:
 * value }`, optionals as None or Some(...), enumerations by variant name, and text through
 * debug_quoted. ConfigInfo's form is composed from the forms of its nested configs, each built
 * with RecordForm, fields in a fixed order. Floating-point fields go through format_float, which
 * prints the shortest round-trip digits in plain decimal for moderate magnitudes and in exponent
 * form otherwise.
 */
#include "vorlex/startup/debug_form.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "pipeline/debug_text.hpp"

namespace vorlex {

namespace {

using pipeline::debug_quoted;

template <typename Float>
std::string format_float(Float value) {
    // Special values come first with fixed spellings; negative zero, for example, gives "-0.0".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits and decimal exponent, e.g. "-1.25e-05".
    char buffer[64];
    // Without a precision, to_chars gives the shortest text that reads back to the same value,
    // e.g. 0.00125 as "1.25e-03".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    auto e = scientific.find('e');
    int exponent = 0;
    // A leading '+' in the exponent is skipped because from_chars does not accept one, so "e+05"
    // reads as 5.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0),
                    scientific.data() + scientific.size(), exponent);
    std::string digits;
    // Keeps only the mantissa digits, dropping sign and point, so 1.25 gives "125".
    for (char c : scientific.substr(0, e)) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    std::string out = value < 0 ? "-" : "";

    Float magnitude = std::abs(value);
    // Below 1e-4 or from 1e16 up the exponent form stays, e.g. 1.25e-05 prints "1.25e-5"; a single
    // digit gets no point, so 1e20 prints "1e20".
    if (magnitude < Float(1e-4) || magnitude >= Float(1e16)) {
        out += digits.front();
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        return out + fmt::format("e{}", exponent);
    }
    // e.g. 0.00125 has exponent -3, so "0." plus two zeros plus "125" gives "0.00125".
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        return out + digits;
    }
    // whole is the number of digits before the point. For 1200, digits "12" and whole 4, so two
    // zeros pad and ".0" ends it: "1200.0". For 12.5, digits "125" and whole 2 split as "12.5".
    auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        return out + ".0";
    }
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole);
    return out;
}

// Builds `Name { a: 1, b: 2 }`.
class RecordForm {
public:
    // Fields appear in call order, e.g. "NDSConfig { port: 8088 }"; with no fields finish gives
    // "Name {  }".
    explicit RecordForm(std::string_view name) : text_(name) { text_ += " { "; }

    RecordForm& field(std::string_view name, std::string_view value) {
        if (!first_) text_ += ", ";
        first_ = false;
        text_ += name;
        text_ += ": ";
        text_ += value;
        return *this;
    }

    std::string finish() { return text_ + " }"; }

private:
    std::string text_;
    bool first_ = true;
};

template <typename T>
std::string optional_form(const std::optional<T>& value) {
    // Text is quoted inside Some; any other T is shown through its own debug_form overload.
    if (!value) return "None";
    if constexpr (std::is_same_v<T, std::string>) {
        return "Some(" + debug_quoted(*value) + ")";
    } else {
        return "Some(" + debug_form(*value) + ")";
    }
}

}  // namespace

std::string debug_float(double value) { return format_float(value); }
// Each overload formats in its own type, so 0.1F prints with float's shortest digits as "0.1"
// rather than its widened double value.
std::string debug_float(float value) { return format_float(value); }

std::string debug_form(const CustomDetectorDescription& d) {
    return RecordForm("CustomDetectorDescription")
        .field("name", debug_quoted(d.name))
        .field("prefix", debug_quoted(d.prefix))
        .field("latitude", debug_float(d.latitude))
        .field("longitude", debug_float(d.longitude))
        .field("elevation", debug_float(d.elevation))
        .field("arm_x_azimuth", debug_float(d.arm_x_azimuth))
        .field("arm_y_azimuth", debug_float(d.arm_y_azimuth))
        .field("arm_x_altitude", debug_float(d.arm_x_altitude))
        .field("arm_y_altitude", debug_float(d.arm_y_altitude))
        .field("arm_x_midpoint", debug_float(d.arm_x_midpoint))
        .field("arm_y_midpoint", debug_float(d.arm_y_midpoint))
        .field("local_time", fmt::format("{}", d.local_time))
        .finish();
}

std::string debug_form(const DetectorDescription& detector) {
    struct Visitor {
        std::string operator()(const detector::PostProcessedData&) const { return "PostProcessedData"; }
        std::string operator()(const detector::Ruk4k&) const { return "Ruk4k"; }
        std::string operator()(const detector::Vam4k&) const { return "Vam4k"; }
        std::string operator()(const CustomDetectorDescription& custom) const {
            return "Custom(" + debug_form(custom) + ")";
        }
    };
    // Built-in detectors print only their name; a custom one wraps its full record, as
    // "Custom(CustomDetectorDescription { ... })".
    return std::visit(Visitor{}, detector);
}

std::string debug_form(const FrameDirectory& directory) {
    switch (directory.layout) {
        case FrameDirectory::Layout::Simple:
            return fmt::format("Simple({})", debug_quoted(directory.directory));
        case FrameDirectory::Layout::GpsBased:
            return fmt::format("GpsBased({})", debug_quoted(directory.directory));
        case FrameDirectory::Layout::PrefixAndGpsBased:
            return fmt::format("PrefixAndGpsBased(FramePrefix({}), {})",
                               debug_quoted(directory.frame_prefix), debug_quoted(directory.directory));
    }
    // Reached only for a layout outside the three enumerators, giving an empty string.
    return {};
}

std::string debug_form(StatusVectorPolicy policy) {
    // Any value other than AllChannels prints as FastChannelsOnly.
    return policy == StatusVectorPolicy::AllChannels ? "AllChannels" : "FastChannelsOnly";
}

std::string debug_form(RunNumberHashVersion version) {
    // Any value other than V1 prints as V0Broken.
    return version == RunNumberHashVersion::V1 ? "V1" : "V0Broken";
}

std::string debug_form(const RawFrameConfig& c) {
    return RecordForm("RawFrameConfig")
        .field("detector", debug_form(c.detector))
        .field("frame_type", debug_quoted(c.frame_type))
        .field("frame_dir", debug_form(c.frame_dir))
        .field("period_seconds", fmt::format("{}", c.period_seconds))
        .field("num_writers", fmt::format("{}", c.num_writers))
        .field("status_vectors", debug_form(c.status_vectors))
        .finish();
}

std::string debug_form(const TrendFrameConfig& c) {
    return RecordForm("TrendFrameConfig")
        .field("detector", debug_form(c.detector))
        .field("frame_type", debug_quoted(c.frame_type))
        .field("frame_dir", debug_form(c.frame_dir))
        .field("period_minutes", fmt::format("{}", c.period_minutes))
        .finish();
}

std::string debug_form(const MTrendRawConfig& c) {
    return RecordForm("MTrendRawConfig")
        .field("detector", debug_form(c.detector))
        .field("frame_dir", debug_quoted(c.frame_dir))
        .field("period_minutes", fmt::format("{}", c.period_minutes))
        .finish();
}

std::string debug_form(const NDSConfig& c) {
    return RecordForm("NDSConfig").field("port", fmt::format("{}", c.port)).finish();
}

// Every field prints even when empty, so an absent output shows as None rather than being left
// out.
std::string debug_form(const ConfigInfo& c) {
    return RecordForm("ConfigInfo")
        .field("source", debug_quoted(c.source))
        .field("raw_data", optional_form(c.raw_data))
        .field("sec_trend_data", optional_form(c.sec_trend_data))
        .field("min_trend_data", optional_form(c.min_trend_data))
        .field("min_trend_raw_data", optional_form(c.min_trend_raw_data))
        .field("detector", debug_form(c.detector))
        .field("epics_prefix", debug_quoted(c.epics_prefix))
        .field("nds", optional_form(c.nds))
        .field("run_number_server", optional_form(c.run_number_server))
        .field("run_number_version", optional_form(c.run_number_version))
        .field("dump_graph", optional_form(c.dump_graph))
        .finish();
}

}  // namespace vorlex
