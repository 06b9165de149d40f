/*
 * Tests status_vector_rate, which gives the number of status words per second for a channel's data
 * rate under a StatusVectorPolicy, and debug_form, which names a policy. FastChannelsOnly gives 0
 * up to rate 16 and 16 above it. AllChannels gives the rate itself when it divides 16, 16 for
 * multiples of 16, and 16 for rate 0. Other rates, and policy values with no enumerator, come back
 * as errors with fixed text.
 */
#include "simple_frames/status_vector.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

using simple_frames::status_vector_rate;
using simple_frames::StatusVectorPolicy;

TEST(StatusVectorRate, FollowsThePolicy) {
    struct Case {
        StatusVectorPolicy policy;
        std::uint32_t rate;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {StatusVectorPolicy::FastChannelsOnly, 0, 0},
        {StatusVectorPolicy::FastChannelsOnly, 16, 0},
        {StatusVectorPolicy::FastChannelsOnly, 17, 16},
        {StatusVectorPolicy::FastChannelsOnly, 2048, 16},
        {StatusVectorPolicy::AllChannels, 0, 16},
        {StatusVectorPolicy::AllChannels, 1, 1},
        {StatusVectorPolicy::AllChannels, 4, 4},
        {StatusVectorPolicy::AllChannels, 8, 8},
        {StatusVectorPolicy::AllChannels, 16, 16},
        {StatusVectorPolicy::AllChannels, 2048, 16},
    };
    for (const Case& c : cases) {
        const auto rate = status_vector_rate(c.policy, c.rate);
        ASSERT_TRUE(rate.has_value()) << c.rate;
        EXPECT_EQ(*rate, c.expected) << simple_frames::debug_form(c.policy) << " " << c.rate;
    }
}

TEST(StatusVectorRate, RefusesRatesAndPoliciesItCannotServe) {
    // 3, 24 and 100 neither divide 16 nor are multiples of it.
    for (std::uint32_t rate : {3u, 24u, 100u}) {
        const auto refused = status_vector_rate(StatusVectorPolicy::AllChannels, rate);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, simple_frames::ErrorKind::UnsupportedStatusRate);
        EXPECT_EQ(refused.error().text,
                  fmt::format("data rate {} is not supported with status vectors on all channels "
                              "(must be a multiple of 16 or divide 16)",
                              rate));
    }
    // 7 names no enumerator, so even a supported rate is refused.
    const auto unknown = status_vector_rate(static_cast<StatusVectorPolicy>(7), 16);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().text, "Unknown StatusVectorPolicy");
}

TEST(StatusVectorPolicy, DebugForms) {
    EXPECT_EQ(simple_frames::debug_form(StatusVectorPolicy::FastChannelsOnly), "FastChannelsOnly");
    EXPECT_EQ(simple_frames::debug_form(StatusVectorPolicy::AllChannels), "AllChannels");
    // A value with no enumerator is shown by its number in parentheses.
    EXPECT_EQ(simple_frames::debug_form(static_cast<StatusVectorPolicy>(9)), "StatusVectorPolicy(9)");
}

}  // namespace
