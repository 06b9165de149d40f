/*
 * Writes a CustomDetectorDescription as TOML text, one `key = value` line per field, in the same
 * order in which the reader checks for missing fields. load_ifo_description can read the output
 * back to the same record. Strings become basic strings with escapes, and numbers use a fixed
 * decimal form without an exponent.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "vorlex/startup/ifo_description.hpp"

namespace vorlex {

namespace {

// A TOML basic string.
std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// The shortest decimal that reads back as `value`, never with an exponent.
std::string toml_float(double value) {
    // TOML spells these nan, inf and -inf. The sign of a NaN is not kept.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[400];  // the widest fixed form of a double is about 330 characters
    // Fixed form with no precision gives the shortest digits that read back to the same double.
    // For example, 1e20 prints as 100000000000000000000.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string out(buffer, result.ptr);
    // This keeps the value a TOML float: 449 printed as "449" becomes "449.0".
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

}  // namespace

CustomDetectorDescription sample_ifo_description() {
    return CustomDetectorDescription{
        .name = "H1",
        .prefix = "H1",
        .latitude = 0.8119199551,
        .longitude = -2.0840000343,
        .elevation = 142.554F,
        .arm_x_azimuth = 5.6548986F,
        .arm_y_azimuth = 4.0836744F,
        .arm_x_altitude = -0.0006195F,
        .arm_y_altitude = 0.0000125F,
        .arm_x_midpoint = 449.0F,
        .arm_y_midpoint = 449.0F,
        .local_time = -28800,
    };
}

std::string serialize_ifo_description(const CustomDetectorDescription& d) {
    std::string out;
    auto line = [&](std::string_view key, const std::string& value) {
        out += fmt::format("{} = {}\n", key, value);
    };
    line("name", toml_string(d.name));
    line("prefix", toml_string(d.prefix));
    line("latitude", toml_float(d.latitude));
    line("longitude", toml_float(d.longitude));
    // Float fields are widened to double first, so they print the double's shortest digits, which
    // can be longer than the float's own. read_float rounds them back to the same float.
    line("elevation", toml_float(d.elevation));
    line("arm_x_azimuth", toml_float(d.arm_x_azimuth));
    line("arm_y_azimuth", toml_float(d.arm_y_azimuth));
    line("arm_x_altitude", toml_float(d.arm_x_altitude));
    line("arm_y_altitude", toml_float(d.arm_y_altitude));
    line("arm_x_midpoint", toml_float(d.arm_x_midpoint));
    line("arm_y_midpoint", toml_float(d.arm_y_midpoint));
    // local_time is written as a bare integer, since read_i32 accepts only integers.
    line("local_time", fmt::format("{}", d.local_time));
    return out;
}

}  // namespace vorlex
