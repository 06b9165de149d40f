/*
 * Loads a detector description from a TOML file. The file is read whole, checked to be UTF-8 and
 * parsed. Each top-level entry is then converted by its key's rule into a PartialDescription,
 * which complete turns into a CustomDetectorDescription once all twelve fields are present.
 * Entries are converted in the order they stand in the text, so the first error reported is the
 * earliest one in the file. Each failure comes back as one line of text naming the path, and a
 * value error also names the key, the value and where it stands.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "pipeline/debug_text.hpp"
#include "vorlex/core/errors.hpp"
#include "vorlex/startup/debug_form.hpp"
#include "vorlex/startup/ifo_description.hpp"

namespace vorlex {

namespace {

// Reads the whole file; the system's description of the failure otherwise.
std::expected<std::string, std::string> read_file(const std::string& path) {
    // Built before close runs, so the errno reported is the one left by open or read, not one that
    // close might set.
    auto failure = [] { return std::unexpected(io_error_text(std::error_code(errno, std::generic_category()))); };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure();
    std::string text;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto error = failure();
            ::close(fd);
            return error;
        }
        // Zero bytes means end of file. An empty file gives an empty string, which parses to an
        // empty table and then fails as "missing field `name`".
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The record under construction; each field is set at most once.
struct PartialDescription {
    // Each field stays empty until its key is read, and complete reports the first one still
    // empty.
    std::optional<std::string> name;
    std::optional<std::string> prefix;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<float> elevation;
    std::optional<float> arm_x_azimuth;
    std::optional<float> arm_y_azimuth;
    std::optional<float> arm_x_altitude;
    std::optional<float> arm_y_altitude;
    std::optional<float> arm_x_midpoint;
    std::optional<float> arm_y_midpoint;
    std::optional<std::int32_t> local_time;
};

// How a value is named in a type or range error.
std::string describe_value(const toml::node& node) {
    // Scalars are named by kind and text, and arrays and tables by kind alone. Any other kind,
    // such as a date or time, falls to "datetime".
    switch (node.type()) {
        case toml::node_type::string: return "string " + pipeline::debug_quoted(*node.value<std::string>());
        case toml::node_type::integer: return fmt::format("integer `{}`", *node.value<std::int64_t>());
        case toml::node_type::floating_point:
            return fmt::format("floating point `{}`", debug_float(*node.value<double>()));
        case toml::node_type::boolean: return fmt::format("boolean `{}`", *node.value<bool>());
        case toml::node_type::array: return "sequence";
        case toml::node_type::table: return "map";
        default: return "datetime";
    }
}

// Example: `name = 5` gives "invalid type: integer `5`, expected a string for key `name`",
// followed by the line and column where the value begins.
std::string value_error(std::string_view problem, const toml::node& node, std::string_view expected,
                        std::string_view key) {
    const auto& where = node.source().begin;
    return fmt::format("{}: {}, expected {} for key `{}` at line {} column {}", problem,
                       describe_value(node), expected, key, where.line, where.column);
}

std::expected<std::string, std::string> read_text(const toml::node& node, std::string_view key) {
    // Only a TOML string is accepted. A number is never turned into text.
    if (auto text = node.value_exact<std::string>()) return *text;
    return std::unexpected(value_error("invalid type", node, "a string", key));
}

std::expected<double, std::string> read_double(const toml::node& node, std::string_view key,
                                               std::string_view expected = "f64") {
    if (auto value = node.value_exact<double>()) return *value;
    // An integer is widened, so `latitude = 1` reads as 1.0. Integers beyond 2^53 round to the
    // nearest double.
    if (auto value = node.value_exact<std::int64_t>()) return static_cast<double>(*value);
    return std::unexpected(value_error("invalid type", node, expected, key));
}

// The nearest 32-bit value. A finite number beyond the 32-bit range is
// refused rather than turned into an infinity.
std::expected<float, std::string> read_float(const toml::node& node, std::string_view key) {
    // Passing "f32" makes a type error read "expected f32" instead of the default "f64".
    auto value = read_double(node, key, "f32");
    if (!value) return std::unexpected(value.error());
    constexpr double kMax = std::numeric_limits<float>::max();
    // Halfway between the largest float and the next power of two: from here on
    // the nearest value would be an infinity.
    const double kOverflow = kMax + std::ldexp(1.0, 103);
    // Example: 3.5e38 is past kOverflow (about 3.4028236e38) and is refused. Infinities and NaN
    // fail both isfinite checks and are cast unchanged.
    if (std::isfinite(*value) && std::fabs(*value) >= kOverflow) {
        return std::unexpected(value_error("invalid value", node, "a number in the f32 range", key));
    }
    // Between kMax and kOverflow the nearest float is kMax itself, so the value is clamped with
    // its sign and the cast below only ever sees values within the float range.
    if (std::isfinite(*value) && std::fabs(*value) > kMax) {
        return static_cast<float>(std::copysign(kMax, *value));
    }
    return static_cast<float>(*value);
}

std::expected<std::int32_t, std::string> read_i32(const toml::node& node, std::string_view key) {
    // Only a TOML integer is taken, so 1.0 is a type error even though it is whole. Example:
    // 3000000000 passes the type check but fails the range check with "invalid value".
    auto value = node.value_exact<std::int64_t>();
    if (!value) return std::unexpected(value_error("invalid type", node, "i32", key));
    if (*value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(value_error("invalid value", node, "i32", key));
    }
    return static_cast<std::int32_t>(*value);
}

template <typename T>
std::optional<std::string> store(std::optional<T>& field, std::expected<T, std::string> value) {
    // Gives back the conversion's error text, or nothing once the value has been moved into its
    // field. The caller stops at the first text returned.
    if (!value) return value.error();
    field = std::move(*value);
    return std::nullopt;
}

// Converts one entry by its key's rule; a key of no field is skipped.
std::optional<std::string> read_entry(PartialDescription& d, std::string_view key,
                                      const toml::node& node) {
    // Keys are matched exactly and case-sensitively. A TOML table holds each key once, so each
    // field is written at most once.
    if (key == "name") return store(d.name, read_text(node, key));
    if (key == "prefix") return store(d.prefix, read_text(node, key));
    if (key == "latitude") return store(d.latitude, read_double(node, key));
    if (key == "longitude") return store(d.longitude, read_double(node, key));
    if (key == "elevation") return store(d.elevation, read_float(node, key));
    if (key == "arm_x_azimuth") return store(d.arm_x_azimuth, read_float(node, key));
    if (key == "arm_y_azimuth") return store(d.arm_y_azimuth, read_float(node, key));
    if (key == "arm_x_altitude") return store(d.arm_x_altitude, read_float(node, key));
    if (key == "arm_y_altitude") return store(d.arm_y_altitude, read_float(node, key));
    if (key == "arm_x_midpoint") return store(d.arm_x_midpoint, read_float(node, key));
    if (key == "arm_y_midpoint") return store(d.arm_y_midpoint, read_float(node, key));
    if (key == "local_time") return store(d.local_time, read_i32(node, key));
    // Unknown keys, sub-tables included, are skipped without any check of their values.
    return std::nullopt;
}

// The complete record, or "missing field" naming the first absent key in
// field order.
std::expected<CustomDetectorDescription, std::string> complete(const PartialDescription& d) {
    auto missing = [](std::string_view key) {
        return std::unexpected(fmt::format("missing field `{}`", key));
    };
    // The checks follow field order, so a file lacking both prefix and elevation reports "missing
    // field `prefix`".
    if (!d.name) return missing("name");
    if (!d.prefix) return missing("prefix");
    if (!d.latitude) return missing("latitude");
    if (!d.longitude) return missing("longitude");
    if (!d.elevation) return missing("elevation");
    if (!d.arm_x_azimuth) return missing("arm_x_azimuth");
    if (!d.arm_y_azimuth) return missing("arm_y_azimuth");
    if (!d.arm_x_altitude) return missing("arm_x_altitude");
    if (!d.arm_y_altitude) return missing("arm_y_altitude");
    if (!d.arm_x_midpoint) return missing("arm_x_midpoint");
    if (!d.arm_y_midpoint) return missing("arm_y_midpoint");
    if (!d.local_time) return missing("local_time");
    return CustomDetectorDescription{*d.name, *d.prefix, *d.latitude, *d.longitude,
                                     *d.elevation, *d.arm_x_azimuth, *d.arm_y_azimuth,
                                     *d.arm_x_altitude, *d.arm_y_altitude, *d.arm_x_midpoint,
                                     *d.arm_y_midpoint, *d.local_time};
}

std::expected<CustomDetectorDescription, std::string> parse_description(std::string_view text) {
    toml::table table;
    try {
        // A syntax error, a repeated key among them, is reported with its description and
        // position, and no entry is converted.
        table = toml::parse(text);
    } catch (const toml::parse_error& error) {
        const auto& where = error.source().begin;
        return std::unexpected(
            fmt::format("{} at line {} column {}", error.description(), where.line, where.column));
    }
    // Entries are converted in the order they stand in the file.
    std::vector<std::pair<std::string_view, const toml::node*>> entries;
    // The views point into the table's keys, which live until this function returns.
    for (const auto& [key, node] : table) entries.emplace_back(key.str(), &node);
    // Sorting by line and column makes the first conversion error reported the earliest one in the
    // text, whatever order the table iterates in.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.second->source().begin;
        const auto& pb = b.second->source().begin;
        return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
    });
    PartialDescription partial;
    for (const auto& [key, node] : entries) {
        // The first failing entry ends the parse, and later entries are not looked at.
        if (auto error = read_entry(partial, key, *node)) return std::unexpected(*error);
    }
    return complete(partial);
}

}  // namespace

std::expected<CustomDetectorDescription, std::string> load_ifo_description(const std::string& path) {
    auto text = read_file(path);
    // Invalid UTF-8 is turned into a read failure, so it is reported as "cannot read" and never
    // reaches the parser.
    if (text && !pipeline::is_valid_utf8(*text)) {
        text = std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    // Read and parse failures are told apart by their prefix, and both quote the path.
    if (!text) return std::unexpected(fmt::format("cannot read '{}': {}", path, text.error()));
    auto description = parse_description(*text);
    if (!description) {
        return std::unexpected(fmt::format("cannot parse '{}': {}", path, description.error()));
    }
    return description;
}

}  // namespace vorlex
