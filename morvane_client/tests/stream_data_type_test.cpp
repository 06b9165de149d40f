/*
 * Tests data_type_from_name. Exactly the ten lower-case names map to codes 0 to 9, signed types
 * first, then float32, float64 and the unsigned types. Any other text, including other letter
 * case, spaces or unknown types, gives ClientError InvalidDataType.
 */
#include "morvane_client/stream_data_type.hpp"

#include <gtest/gtest.h>

namespace morvane_client {
namespace {

TEST(DataTypeFromName, TheTenNamesGiveTheirCodes) {
    const std::pair<const char*, int> cases[] = {
        {"int8", 0},    {"int16", 1},  {"int32", 2},  {"int64", 3},  {"float32", 4},
        {"float64", 5}, {"uint8", 6},  {"uint16", 7}, {"uint32", 8}, {"uint64", 9},
    };
    for (auto [name, code] : cases) {
        auto type = data_type_from_name(name);
        ASSERT_TRUE(type.has_value()) << name;
        EXPECT_EQ(static_cast<int>(*type), code) << name;
    }
}

TEST(DataTypeFromName, AnythingElseIsInvalidDataType) {
    for (const char* name : {"Float32", "Int8", " int8", "int8 ", "", "complex64", "float16", "bool", "int"}) {
        auto type = data_type_from_name(name);
        ASSERT_FALSE(type.has_value()) << name;
        EXPECT_EQ(type.error(), ClientError(ClientErrorKind::InvalidDataType)) << name;
    }
}

}  // namespace
}  // namespace morvane_client
