/*
 * Tests the embedded schema set through its three public functions. The parse tests pin the
 * documents' contents: each is a draft-07 object titled morvane-api-<name> that requires request
 * and args, with request fixed by const and version optional. find/count and publish/partition are
 * otherwise identical pairs. The validate tests show which rules take effect, including that the
 * lower-case exclusiveminimum is ignored. They also show how an unknown schema name falls back to
 * descriptor.
 */
#include "morvane_schema/schemas.hpp"

#include <gtest/gtest.h>

namespace morvane_schema {
namespace {

using nlohmann::json;

TEST(SchemaText, FindsDocumentsByExactNameWithOrWithoutJsonSuffix) {
    for (std::string_view name : kSchemaNames) {
        ASSERT_TRUE(schema_text(name).has_value()) << name;
        EXPECT_EQ(schema_text(name), schema_text(std::string(name) + ".json")) << name;
    }
    // Lookups are exact: other letter case, a leading space, a doubled or partial suffix and the
    // bare suffix all find nothing.
    for (std::string_view name : {"Describe", "stream.JSON", "", ".json", "json", "streams", "stream.json.json",
                                  " stream", "stream.jso"}) {
        EXPECT_FALSE(schema_text(name).has_value()) << name;
    }
}

TEST(ParseSchema, EveryDocumentHasItsTitleDraftAndRequiredMembers) {
    for (std::string_view name : kSchemaNames) {
        std::optional<json> document = parse_schema(name);
        ASSERT_TRUE(document.has_value()) << name;
        EXPECT_EQ((*document)["$schema"], "http://json-schema.org/draft-07/schema#") << name;
        EXPECT_EQ((*document)["title"], "morvane-api-" + std::string(name));
        EXPECT_EQ((*document)["type"], "object");
        EXPECT_EQ((*document)["required"], json({"request", "args"}));
        // No schema sets additionalProperties, which is why "an extra member" validates below.
        EXPECT_FALSE(document->contains("additionalProperties"));
    }
    EXPECT_FALSE(parse_schema("Stream").has_value());
}

TEST(ParseSchema, RequestMembersOfEachDocument) {
    EXPECT_EQ((*parse_schema("descriptor"))["properties"]["request"],
              json::parse(R"({"enum":["Count","Describe","Find","Publish","Partition","Stream"]})"));
    for (auto [name, kind] : {std::pair{"describe", "Describe"}, {"stream", "Stream"}, {"find", "Find"},
                              {"count", "Count"}, {"publish", "Publish"}, {"partition", "Partition"}}) {
        json properties = (*parse_schema(name))["properties"];
        EXPECT_EQ(properties["request"], json({{"type", "string"}, {"const", kind}})) << name;
        EXPECT_EQ(properties["version"], json({{"type", "string"}})) << name;
        EXPECT_EQ(properties["args"]["type"], "object") << name;
    }
}

TEST(ParseSchema, ArgumentsRequiredInTheirOrder) {
    // JSON arrays compare in order, so these checks also fix the order of each required list.
    auto required = [](std::string_view name) { return (*parse_schema(name))["properties"]["args"]["required"]; };
    EXPECT_EQ(required("describe"), json({"channels", "time"}));
    EXPECT_EQ(required("stream"), json({"channels", "start", "end"}));
    EXPECT_EQ(required("find"), json({"pattern", "data_type", "min_rate", "max_rate", "publisher", "time"}));
    EXPECT_EQ(required("count"), required("find"));
    EXPECT_EQ(required("publish"), json({"publisher_id"}));
    EXPECT_EQ(required("partition"), required("publish"));
}

// With title and the request const removed, the pairs are equal. An argument change made to one
// schema of a pair breaks this test unless made to the other as well.
TEST(ParseSchema, FindAndCountDifferOnlyInTitleAndConst) {
    for (auto [first, second] : {std::pair{"find", "count"}, {"publish", "partition"}}) {
        json a = *parse_schema(first);
        json b = *parse_schema(second);
        a.erase("title");
        b.erase("title");
        a["properties"]["request"].erase("const");
        b["properties"]["request"].erase("const");
        EXPECT_EQ(a, b) << first << " " << second;
    }
}

// The lower-case spelling is pinned; validation treats it as an unknown keyword.
TEST(ParseSchema, MaxRateKeepsItsLowerCaseExclusiveMinimum) {
    json max_rate = (*parse_schema("find"))["properties"]["args"]["properties"]["max_rate"];
    EXPECT_EQ(max_rate, json({{"type", "integer"}, {"exclusiveminimum", 0}}));
}

// Builds a valid Find document. merge_patch replaces args members and removes any set to null, so
// {"pattern", nullptr} deletes pattern.
json find_request(json args_changes) {
    json document = {{"request", "Find"},
                     {"version", "0.5.0"},
                     {"args",
                      {{"pattern", "X1:*"},
                       {"data_type", {"float32"}},
                       {"min_rate", 0},
                       {"max_rate", 16},
                       {"publisher", json::array()},
                       {"time", nullptr}}}};
    document["args"].merge_patch(args_changes);
    return document;
}

TEST(Validate, DraftSevenRulesAreEnforcedAndUnknownKeywordsIgnored) {
    struct Case {
        const char* what;
        json args_changes;
        bool valid;
    };
    // min_rate -1 fails while max_rate 0 and -5 pass. int8 and uint16 are refused as data types,
    // time must be an integer, and a numeric replay_id is refused.
    const Case cases[] = {
        {"as made", json::object(), true},
        {"max_rate 0 passes: the lower-case keyword is not draft-07", {{"max_rate", 0}}, true},
        {"max_rate -5 passes", {{"max_rate", -5}}, true},
        {"min_rate -1", {{"min_rate", -1}}, false},
        {"min_rate a text", {{"min_rate", "0"}}, false},
        {"data type int8 is refused", {{"data_type", {"int8"}}}, false},
        {"data type uint16 is refused", {{"data_type", {"uint16"}}}, false},
        {"every allowed data type", {{"data_type", {"uint32", "uint64", "int32", "int64", "float32", "float64"}}}, true},
        {"time an integer", {{"time", 1234567890}}, true},
        {"time a float", {{"time", 1.5}}, false},
        {"replay_id null", {{"replay_id", nullptr}}, true},
        {"replay_id a number", {{"replay_id", 3}}, false},
        {"pattern missing", {{"pattern", nullptr}}, false},
        {"an extra member", {{"extra", true}}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validate("find", find_request(c.args_changes)).has_value(), c.valid) << c.what;
    }
}

TEST(Validate, ErrorNamesWhereAndWhat) {
    // Only the location is checked, by finding "min_rate" in the text; the exact wording is not.
    auto result = validate("find", find_request({{"min_rate", -1}}));
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("min_rate"), std::string::npos) << result.error();
}

TEST(Validate, UnknownNameFallsBackToTheDescriptorSchema) {
    // "Other" is outside descriptor's enum and fails. "Count" passes descriptor, which asks
    // nothing of args' contents, while the count schema needs its arguments.
    json document = {{"request", "Other"}, {"args", json::object()}};
    EXPECT_FALSE(validate("other", document).has_value());
    document["request"] = "Count";
    EXPECT_TRUE(validate("other", document).has_value());
    EXPECT_FALSE(validate("count", document).has_value());  // its own arguments are missing
}

// version may be left out, but when present it must be a string, so 5 fails.
TEST(Validate, RequestAndArgsAreRequiredVersionIsNot) {
    EXPECT_FALSE(validate("describe", json({{"request", "Describe"}})).has_value());
    EXPECT_TRUE(
        validate("describe", json({{"request", "Describe"}, {"args", {{"channels", json::array()}, {"time", nullptr}}}}))
            .has_value());
    EXPECT_FALSE(validate("describe", json({{"request", "Describe"},
                                            {"version", 5},
                                            {"args", {{"channels", json::array()}, {"time", nullptr}}}}))
                     .has_value());
}

}  // namespace
}  // namespace morvane_schema
