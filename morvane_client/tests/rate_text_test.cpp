/*
 * Checks parse_rate_text against a table of texts. Plain integers may carry one sign and leading
 * zeros. Decimals and exponents are rounded half away from zero and clamped to the int32 range.
 * Infinities clamp to the ends, and NaN of any sign gives 0. Text with spaces, suffixes, repeated
 * signs, hex or a NaN payload gives nullopt.
 */
#include "morvane_client/rate_text.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace morvane_client {
namespace {

TEST(RateText, IntegersThenFloatsRoundedAndClamped) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // "2147483648" giving kMax shows that values clamp rather than wrap; "2.5" giving 3 and "-0.5"
    // giving -1 show that halves round away from zero, not to even.
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"2048", 2048},
        {"+2048", 2048},
        {"-3", -3},
        {"0016", 16},
        {"2048.0", 2048},
        {"0.5", 1},
        {"-0.5", -1},
        {"1.49", 1},
        {"2.5", 3},
        {"1e3", 1000},
        {"1E3", 1000},
        {".5", 1},
        {"5.", 5},
        {"2147483647", kMax},
        {"2147483648", kMax},
        {"99999999999", kMax},
        {"-2147483648", kMin},
        {"-99999999999", kMin},
        {"inf", kMax},
        {"+Infinity", kMax},
        {"-INF", kMin},
        {"NaN", 0},
        {"nan", 0},
        {"-nan", 0},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"16 ", std::nullopt},
        {" 16", std::nullopt},
        {"16Hz", std::nullopt},
        {"++16", std::nullopt},
        {"+-16", std::nullopt},
        {"0x10", std::nullopt},
        {"nan(1)", std::nullopt},
        {"e3", std::nullopt},
        {"fast", std::nullopt},
    };
    // Each pair is copied by the structured binding; on failure the text is printed in quotes, so
    // a leading or trailing space can be seen.
    for (auto [text, expected] : cases) EXPECT_EQ(parse_rate_text(text), expected) << '"' << text << '"';
}

}  // namespace
}  // namespace morvane_client
