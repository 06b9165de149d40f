/*
 * Tests request_to_command, which turns each Request alternative into the compact JSON command
 * text, and request_to_json, which builds the same document without "version". The expected texts
 * have keys in sorted order and carry the version equal to kSchemaVersion. Absent replay fields
 * are left out, while time, start and end appear as null. A request that breaks its published
 * schema returns a RequestSchemaViolation instead of a command. Text that is not UTF-8 fails with
 * a flight error.
 */
#include "morvane_client/request.hpp"

#include <gtest/gtest.h>

namespace morvane_client {
namespace {

// Fixes the pattern to "X1:*" and leaves publisher and time at their defaults, which appear as []
// and null. Only the data types and the two rates differ between cases.
FindRequest find(std::vector<std::string> data_type, std::int32_t min_rate, std::int32_t max_rate) {
    FindRequest request;
    request.pattern = "X1:*";
    request.data_type = std::move(data_type);
    request.min_rate = min_rate;
    request.max_rate = max_rate;
    return request;
}

TEST(RequestCommand, CompactJsonWithSortedKeysAndVersion) {
    struct Case {
        const char* what;
        Request request;
        const char* text;
    };
    // Brace order follows member order. StreamRequest is channels, start, end, replay id, replay
    // start, replay end, as "stream with every member" shows. An empty replay id "" is still
    // written, while an absent one is left out. The escapes case shows quote, backslash and tab
    // escaped and a non-ASCII character written as raw UTF-8.
    const Case cases[] = {
        {"describe two channels", DescribeRequest{{"X1:A", "X1:B"}, {}, {}},
         R"({"args":{"channels":["X1:A","X1:B"],"time":null},"request":"Describe","version":"0.5.0"})"},
        {"describe with time and empty replay id", DescribeRequest{{}, 1234567890000000000, ""},
         R"({"args":{"channels":[],"replay_id":"","time":1234567890000000000},"request":"Describe","version":"0.5.0"})"},
        {"stream without times", StreamRequest{{"X1:A"}, {}, {}, {}, {}, {}},
         R"({"args":{"channels":["X1:A"],"end":null,"start":null},"request":"Stream","version":"0.5.0"})"},
        {"stream with replay id and start", StreamRequest{{"X1:A"}, -5, 7, "r1", 100, {}},
         R"({"args":{"channels":["X1:A"],"end":7,"replay_id":"r1","replay_start":100,"start":-5},"request":"Stream","version":"0.5.0"})"},
        {"stream with every member", StreamRequest{{}, 1, 2, "r", 3, 4},
         R"({"args":{"channels":[],"end":2,"replay_end":4,"replay_id":"r","replay_start":3,"start":1},"request":"Stream","version":"0.5.0"})"},
        {"find", find({"float32", "int64"}, 0, 16),
         R"({"args":{"data_type":["float32","int64"],"max_rate":16,"min_rate":0,"pattern":"X1:*","publisher":[],"time":null},"request":"Find","version":"0.5.0"})"},
        {"count", CountRequest{{"p", {}, 1, 2, {"pub"}, 9, "r"}},
         R"({"args":{"data_type":[],"max_rate":2,"min_rate":1,"pattern":"p","publisher":["pub"],"replay_id":"r","time":9},"request":"Count","version":"0.5.0"})"},
        {"publish", PublishRequest{{"pub-1", {}}},
         R"({"args":{"publisher_id":"pub-1"},"request":"Publish","version":"0.5.0"})"},
        {"partition", PartitionRequest{{"pub-1", "r"}},
         R"({"args":{"publisher_id":"pub-1","replay_id":"r"},"request":"Partition","version":"0.5.0"})"},
        {"escapes", DescribeRequest{{"a\"b\\c\td", "é"}, {}, {}},
         R"({"args":{"channels":["a\"b\\c\td","é"],"time":null},"request":"Describe","version":"0.5.0"})"},
    };
    for (const Case& c : cases) {
        auto command = request_to_command(c.request);
        // ASSERT, not EXPECT, because the next line dereferences the result.
        ASSERT_TRUE(command.has_value()) << c.what << ": " << command.error().display();
        EXPECT_EQ(*command, c.text) << c.what;
    }
}

// The error text starts with the lower-case schema name and " request: ". display() puts a fixed
// sentence about the published schema before that text.
TEST(RequestCommand, SchemaViolationsNameTheSchemaAndAreNotSent) {
    struct Case {
        const char* what;
        Request request;
        const char* prefix;
    };
    const Case cases[] = {
        {"int8 is no searchable type", find({"int8"}, 0, 16), "find request: "},
        {"uint16 is no searchable type", CountRequest{{"p", {"uint16"}, 0, 1, {}, {}, {}}}, "count request: "},
        {"negative minimum rate", find({}, -1, 16), "find request: "},
    };
    for (const Case& c : cases) {
        auto command = request_to_command(c.request);
        ASSERT_FALSE(command.has_value()) << c.what;
        EXPECT_EQ(command.error().kind(), ClientErrorKind::RequestSchemaViolation) << c.what;
        EXPECT_TRUE(command.error().text().starts_with(c.prefix)) << c.what << ": " << command.error().text();
        EXPECT_TRUE(command.error().display().starts_with(
            std::string("request does not conform to the published schema: ") + c.prefix));
    }
}

// max_rate 0 and -5 are accepted because the find schema's lower-case exclusiveminimum is not a
// draft-07 keyword, so only the integer type is checked.
TEST(RequestCommand, MaximumRateIsOnlyRequiredToBeAnInteger) {
    for (std::int32_t max_rate : {0, -5, 1}) EXPECT_TRUE(request_to_command(find({}, 0, max_rate)).has_value());
}

// A channel name holding a byte that is not valid UTF-8 fails as ErrorMorvaneFlight, not as a
// schema violation, and the message mentions UTF-8.
TEST(RequestCommand, TextThatIsNotUtf8CannotBeWritten) {
    auto command = request_to_command(DescribeRequest{{"X1:\xFF"}, {}, {}});
    ASSERT_FALSE(command.has_value());
    EXPECT_EQ(command.error().kind(), ClientErrorKind::ErrorMorvaneFlight);
    EXPECT_NE(command.error().text().find("UTF-8"), std::string::npos) << command.error().text();
}

// nlohmann's default object keeps keys sorted, so dump() gives a fixed order.
TEST(RequestToJson, HoldsRequestAndArgsOnly) {
    nlohmann::json document = request_to_json(DescribeRequest{{"X1:A"}, {}, {}});
    EXPECT_EQ(document.dump(), R"({"args":{"channels":["X1:A"],"time":null},"request":"Describe"})");
}

}  // namespace
}  // namespace morvane_client
