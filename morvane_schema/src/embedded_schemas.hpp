#pragma once

#include <array>
#include <string_view>

#include "morvane_schema/schemas.hpp"

namespace morvane_schema {

struct EmbeddedSchema {
    std::string_view name;
    std::string_view text;
};

// The seven documents, in the order of kSchemaNames.
extern const std::array<EmbeddedSchema, kSchemaCount> kEmbeddedSchemas;

}  // namespace morvane_schema
