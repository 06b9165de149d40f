/*
 * Builds the byte payload a Channel Access client receives for one read or monitor update of a
 * variable. encode_dbr splits the requested DBR type into a base (STRING, LONG, DOUBLE) and a
 * family (plain, STS, TIME, GR, CTRL), refuses what it cannot serve, and hands a ca::Writer to
 * encode_string or encode_number. Both first write the alarm and, for TIME, the stamp through
 * alarm_and_stamp, then the family's extra fields and last the value taken from the variable's
 * latest snapshot.
 */
#include "dbr_encoder.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include <fmt/format.h>

namespace simple_pv {

namespace {

using Text = std::array<char, ca::kStringSize>;

// Truncates toward zero and saturates, as a CA conversion to LONG does.
std::int32_t to_long(double v) {
    // NaN maps to 0; otherwise 2.9 gives 2, -2.9 gives -2 and 3e9 saturates to 2147483647.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(v);
}

Text as_text(const Variable& variable) {
    const Snapshot& s = variable.snapshot();
    if (variable.native_type() == NativeType::Text) return s.text;
    // With kDoublePrecision at 3, a DOUBLE of 1.5 reads as "1.500", while a LONG is printed as its
    // integer.
    std::string formatted = variable.native_type() == NativeType::Long
                                ? fmt::format("{}", to_long(s.number))
                                : fmt::format("{:.{}f}", s.number, kDoublePrecision);
    // A number too long for the field, such as 1e40 in fixed notation, falls back to 15
    // significant digits; the copy below still cuts it short to keep the last byte as the NUL.
    if (formatted.size() >= ca::kStringSize) formatted = fmt::format("{:.{}g}", s.number, 15);
    Text text{};
    std::memcpy(text.data(), formatted.data(), std::min(formatted.size(), text.size() - 1));
    return text;
}

// Upper display, lower display, upper alarm, upper warning, lower warning,
// lower alarm, then (CTRL only) upper and lower control.
std::array<double, 8> limit_fields(const Limits& l) {
    // Display and control limits reuse the alarm limits.
    return {l.alarm_high, l.alarm_low, l.alarm_high, l.warn_high,
            l.warn_low,   l.alarm_low, l.alarm_high, l.alarm_low};
}

// Every form but the plain one starts with the alarm; TIME adds the stamp.
void alarm_and_stamp(ca::Writer& w, std::uint16_t family, const Snapshot& s) {
    if (family == ca::kPlain) return;
    w.i16(s.status);
    w.i16(s.severity);
    if (family == ca::kTime) {
        w.u32(s.stamp.seconds);
        w.u32(s.stamp.nanoseconds);
    }
}

// GR and CTRL strings have the STS layout.
void encode_string(ca::Writer& w, std::uint16_t family, const Variable& variable) {
    alarm_and_stamp(w, family, variable.snapshot());
    const Text text = as_text(variable);
    w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// LONG and DOUBLE differ only in the DOUBLE's alignment padding and its
// display precision.
void encode_number(ca::Writer& w, std::uint16_t family, const Variable& variable, bool as_double) {
    const auto value = [&](double v) { as_double ? w.f64(v) : w.i32(to_long(v)); };
    alarm_and_stamp(w, family, variable.snapshot());
    // GR and CTRL DOUBLE carry the precision and two padding bytes; both bases then have eight
    // empty unit bytes and six (GR) or eight (CTRL) limits, each written in the value's own type.
    if (family == ca::kGr || family == ca::kCtrl) {
        if (as_double) {
            w.i16(variable.native_type() == NativeType::Double ? kDoublePrecision : 0);
            w.zeros(2);
        }
        w.zeros(8);  // units
        const auto limits = limit_fields(variable.limits());
        const std::size_t count = family == ca::kGr ? 6 : 8;
        for (std::size_t i = 0; i < count; ++i) value(limits[i]);
    } else if (as_double && family != ca::kPlain) {
        w.zeros(4);
    }
    value(variable.snapshot().number);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ca::Status> encode_dbr(std::uint16_t dbr_type,
                                                                 const Variable& variable) {
    if (dbr_type > ca::kLastDbrType) return std::unexpected(ca::kBadType);
    // The type number is family * kBaseCount + base; any base other than the three handled reaches
    // default and is refused.
    const std::uint16_t base = dbr_type % ca::kBaseCount;
    const std::uint16_t family = dbr_type / ca::kBaseCount;
    const bool numeric = variable.native_type() != NativeType::Text;
    std::vector<std::uint8_t> payload;
    ca::Writer w(payload);
    switch (base) {
        case ca::kDbrString:
            encode_string(w, family, variable);
            break;
        case ca::kDbrLong:
            // A text variable has no number to send.
            if (!numeric) return std::unexpected(ca::kBadType);
            encode_number(w, family, variable, false);
            break;
        case ca::kDbrDouble:
            if (!numeric) return std::unexpected(ca::kBadType);
            encode_number(w, family, variable, true);
            break;
        default:
            return std::unexpected(ca::kBadType);
    }
    return payload;
}

std::uint16_t native_dbr_type(NativeType type) {
    switch (type) {
        case NativeType::Long:
            return ca::kDbrLong;
        case NativeType::Double:
            return ca::kDbrDouble;
        case NativeType::Text:
            return ca::kDbrString;
    }
    // Reached only for a value outside the three enumerators.
    return ca::kDbrString;
}

}  // namespace simple_pv
