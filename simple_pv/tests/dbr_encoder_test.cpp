/*
 * Checks encode_dbr, which turns a Variable into the bytes of a Channel Access reply for a
 * requested type code and answers codes it does not serve with ca::kBadType. The tests build each
 * code as a form constant times 7 plus a base, then read the result back at fixed offsets with
 * big-endian helpers. The Variables fixture supplies a LONG, a DOUBLE and a text variable, and the
 * expected bytes are traced from their values and limits.
 */
#include "dbr_encoder.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

namespace simple_pv {
namespace {

// High byte first: bytes 00 00 00 2A give 42, and FF FF FF FF give -1.
std::int32_t i32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int32_t>(std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
                                     std::uint32_t{b[at + 2]} << 8 | b[at + 3]);
}
std::int16_t i16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::int16_t>(b[at] << 8 | b[at + 1]);
}
double f64_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Joins two big-endian words into the bits of an IEEE double, so 12.5 arrives as 40 29 00 00
    // 00 00 00 00.
    const auto high = static_cast<std::uint32_t>(i32_at(b, at));
    const auto low = static_cast<std::uint32_t>(i32_at(b, at + 4));
    return std::bit_cast<double>(std::uint64_t{high} << 32 | low);
}
std::string text_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Reads up to the first NUL, so the encoded field must hold a terminator inside the buffer.
    return std::string(reinterpret_cast<const char*>(b.data() + at));
}

simple_pv_string_value_t hello(void*) { return string_value_create("hello"); }
simple_pv_string_value_t no_text(void*) { return string_value_create(nullptr); }

struct Variables {
    std::int32_t count = 42;
    double temperature = 12.5;
    // The limits act as HIHI 100, LOLO -5, HIGH 90 and LOW 0, as the AlarmFollowsLimits cases
    // trace.
    Variable long_var{"L", &count, Limits{100, -5, 90, 0}, false};
    Variable double_var{"D", &temperature, Limits{50, -50, 40, -40}, false};
    Variable text_var{"T", TextSource{nullptr, hello, nullptr}, Limits{}, false};
};

struct SizeCase {
    std::uint16_t type;
    std::size_t numeric_size;  // for LONG and DOUBLE variables
    std::size_t text_size;     // 0: refused for a text variable
};

TEST(DbrEncoder, EveryFormHasItsWireSize) {
    // Each code is encoded from all three variables. Where the text variable is served, its size
    // equals the numeric one, and a text_size of 0 marks a code that is refused for text.
    const SizeCase cases[] = {
        {0, 40, 40},  {5, 4, 0},   {6, 8, 0},   {7, 44, 44},  {12, 8, 0},  {13, 16, 0},  {14, 52, 52},
        {19, 16, 0},  {20, 24, 0}, {21, 44, 44}, {26, 40, 0}, {27, 72, 0}, {28, 44, 44}, {33, 48, 0},
        {34, 88, 0},
    };
    Variables v;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(encode_dbr(c.type, v.long_var).value().size(), c.numeric_size);
        EXPECT_EQ(encode_dbr(c.type, v.double_var).value().size(), c.numeric_size);
        const auto text = encode_dbr(c.type, v.text_var);
        if (c.text_size == 0) {
            EXPECT_EQ(text.error(), ca::kBadType);
        } else {
            EXPECT_EQ(text.value().size(), c.text_size);
        }
    }
}

TEST(DbrEncoder, RefusesBasesItDoesNotServe) {
    Variables v;
    for (std::uint16_t type : {1, 2, 3, 4, 8, 35, 38, 0xFFFF}) {
        EXPECT_EQ(encode_dbr(type, v.long_var).error(), ca::kBadType) << type;
    }
}

TEST(DbrEncoder, CtrlLongCarriesLimitsInWireOrder) {
    Variables v;
    const auto b = encode_dbr(ca::kCtrl * 7 + ca::kDbrLong, v.long_var).value();
    EXPECT_EQ(i16_at(b, 0), ca::kNoAlarm);
    // The wire order is upper and lower display, upper alarm, upper and lower warning, lower
    // alarm, then upper and lower control, so HIHI and LOLO reappear as the display and control
    // limits. The value follows at 12 + 8 × 4 = 44.
    const std::int32_t expected[] = {100, -5, 100, 90, 0, -5, 100, -5};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(i32_at(b, 12 + 4 * i), expected[i]) << i;
    EXPECT_EQ(i32_at(b, 44), 42);
}

TEST(DbrEncoder, GrDoubleCarriesPrecisionAndValue) {
    Variables v;
    const auto b = encode_dbr(ca::kGr * 7 + ca::kDbrDouble, v.double_var).value();
    EXPECT_EQ(i16_at(b, 4), kDoublePrecision);
    // GR DOUBLE carries six limits from offset 16: index 0 is the upper display limit and index 5
    // the lower alarm limit. The value then sits at 16 + 6 × 8 = 64.
    EXPECT_EQ(f64_at(b, 16), 50.0);
    EXPECT_EQ(f64_at(b, 16 + 5 * 8), -50.0);
    EXPECT_EQ(f64_at(b, 64), 12.5);
}

TEST(DbrEncoder, ConvertsBetweenNumericBasesAndToText) {
    Variables v;
    EXPECT_EQ(f64_at(encode_dbr(ca::kDbrDouble, v.long_var).value(), 0), 42.0);
    EXPECT_EQ(i32_at(encode_dbr(ca::kDbrLong, v.double_var).value(), 0), 12);
    EXPECT_EQ(text_at(encode_dbr(ca::kDbrString, v.long_var).value(), 0), "42");
    EXPECT_EQ(text_at(encode_dbr(ca::kDbrString, v.double_var).value(), 0), "12.500");
    // Limits beyond the LONG range saturate instead of wrapping.
    double huge = 0;
    Variable wide("W", &huge, Limits{1e300, -1e300, 1e300, -1e300}, false);
    const auto b = encode_dbr(ca::kCtrl * 7 + ca::kDbrLong, wide).value();
    // The first two limits, upper and lower display, clamp to the int32 range.
    EXPECT_EQ(i32_at(b, 12), 2147483647);
    EXPECT_EQ(i32_at(b, 16), -2147483648);
}

TEST(DbrEncoder, TimeFormsCarryStatusStampAndValue) {
    Variables v;
    // TIME puts the seconds of the stamp at 4, after status and severity, and the nanoseconds
    // after them, so text starts at 12.
    const auto b = encode_dbr(ca::kTime * 7 + ca::kDbrString, v.text_var).value();
    EXPECT_EQ(text_at(b, 12), "hello");
    const auto stamp = static_cast<std::uint32_t>(i32_at(b, 4));
    EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(epics_now().seconds), 5.0);
    EXPECT_EQ(f64_at(encode_dbr(ca::kTime * 7 + ca::kDbrDouble, v.double_var).value(), 16), 12.5);
}

TEST(DbrEncoder, AlarmFollowsLimits) {
    struct Case {
        std::int32_t value;
        std::int16_t status, severity;
    };
    const Case cases[] = {{42, ca::kNoAlarm, ca::kNone}, {95, ca::kHigh, ca::kMinor},
                          {101, ca::kHiHi, ca::kMajor},  {-1, ca::kLow, ca::kMinor},
                          {-6, ca::kLoLo, ca::kMajor}};
    Variables v;
    for (const auto& c : cases) {
        v.count = c.value;
        // Sampling after each change lets the encoded status follow the new count.
        v.long_var.sample(epics_now());
        const auto b = encode_dbr(ca::kSts * 7 + ca::kDbrLong, v.long_var).value();
        EXPECT_EQ(i16_at(b, 0), c.status) << c.value;
        EXPECT_EQ(i16_at(b, 2), c.severity) << c.value;
        EXPECT_EQ(i32_at(b, 4), c.value);
    }
}

TEST(DbrEncoder, MissingTextIsUndefinedAndInvalid) {
    // A source whose value is built from nullptr must still encode: as empty text with UNDEFINED
    // status and INVALID severity.
    Variable text("T", TextSource{nullptr, no_text, nullptr}, Limits{}, false);
    const auto b = encode_dbr(ca::kSts * 7 + ca::kDbrString, text).value();
    EXPECT_EQ(i16_at(b, 0), ca::kUndefined);
    EXPECT_EQ(i16_at(b, 2), ca::kInvalid);
    EXPECT_EQ(text_at(b, 4), "");
}

}  // namespace
}  // namespace simple_pv
