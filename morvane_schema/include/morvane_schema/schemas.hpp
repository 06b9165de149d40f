#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvane_schema {

// The version of the request interface these documents describe; every
// request carries it as "version".
inline constexpr std::string_view kSchemaVersion = "0.5.0";

inline constexpr std::size_t kSchemaCount = 7;
// The names of the documents, in the order their validators are built.
inline constexpr std::array<std::string_view, kSchemaCount> kSchemaNames{
    "descriptor", "count", "describe", "find", "partition", "publish", "stream"};

// The document's text by its name, compared byte for byte; a trailing
// ".json" is ignored ("stream.json" is "stream", "Stream" is nothing).
std::optional<std::string_view> schema_text(std::string_view name);

// The parsed document, or nothing when no document has that name.
std::optional<nlohmann::json> parse_schema(std::string_view name);

// Validates `document` against the schema `schema_name`, or against
// "descriptor" when no schema has that name. The error is the validator's
// first complaint: where in the document, then what is wrong.
// The validators are compiled once per process, on first use.
std::expected<void, std::string> validate(std::string_view schema_name,
                                          const nlohmann::json& document);

}  // namespace morvane_schema
