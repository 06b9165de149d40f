/*
 * Serves the embedded JSON Schema documents by name and validates documents against them.
 * schema_text finds a name in kEmbeddedSchemas, and parse_schema parses that text.
 * compiled_schemas builds one draft-07 valijson schema for each of kSchemaNames on first use and
 * keeps them for the process. validate picks a compiled schema, falling back to "descriptor", and
 * reports the first error. A broken embedded document aborts the process rather than returning an
 * error.
 */
#include "morvane_schema/schemas.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "embedded_schemas.hpp"

namespace morvane_schema {
namespace {

// The embedded documents are fixed when the program is built: a broken one
// is a fault of the build, never of the input.
[[noreturn]] void broken_invariant(std::string_view message) {
    // %.* prints exactly message.size() bytes, since a string_view need not end in a null byte.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::abort();
}

using SchemaMap = std::map<std::string_view, std::unique_ptr<valijson::Schema>>;

// All seven are compiled together. A name with no embedded text aborts, so kEmbeddedSchemas must
// cover every name.
SchemaMap compile_schemas() {
    SchemaMap schemas;
    for (std::string_view name : kSchemaNames) {
        std::optional<nlohmann::json> document = parse_schema(name);
        if (!document) broken_invariant("embedded schema set is complete");
        auto schema = std::make_unique<valijson::Schema>();
        // Exceptions from valijson while reading the schema are turned into an abort.
        try {
            valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
            valijson::adapters::NlohmannJsonAdapter adapter(*document);
            parser.populateSchema(adapter, *schema);
        } catch (const std::exception&) {
            broken_invariant("embedded schemas are valid JSON Schema");
        }
        // Keys view the constexpr kSchemaNames strings, which outlive the map.
        schemas.emplace(name, std::move(schema));
    }
    return schemas;
}

const SchemaMap& compiled_schemas() {
    // The function-local static is built once, even under concurrent first calls, and lives until
    // the process exits.
    static const SchemaMap schemas = compile_schemas();
    return schemas;
}

std::string first_error_text(valijson::ValidationResults& results) {
    valijson::ValidationResults::Error error;
    // popError takes the front error. If none was recorded, a fixed text is used.
    if (!results.popError(error)) return "document does not conform";
    std::string where;
    // The context parts are joined with no separator to form the location.
    for (const std::string& part : error.context) where += part;
    return fmt::format("{}: {}", where, error.description);
}

}  // namespace

std::optional<std::string_view> schema_text(std::string_view name) {
    // Only one ".json" is removed, so "stream.json.json" stays unknown. The comparison is byte for
    // byte, so case matters.
    if (name.size() > 4 && name.ends_with(".json")) name.remove_suffix(5);
    for (const EmbeddedSchema& schema : kEmbeddedSchemas) {
        if (schema.name == name) return schema.text;
    }
    return std::nullopt;
}

std::optional<nlohmann::json> parse_schema(std::string_view name) {
    std::optional<std::string_view> text = schema_text(name);
    if (!text) return std::nullopt;
    // With exceptions off, bad text gives a discarded value, checked next.
    nlohmann::json document = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) broken_invariant("embedded schema is valid JSON");
    return document;
}

std::expected<void, std::string> validate(std::string_view schema_name,
                                          const nlohmann::json& document) {
    const SchemaMap& schemas = compiled_schemas();
    auto found = schemas.find(schema_name);
    // Any unknown name, including a misspelt one, is checked against "descriptor" instead of
    // failing.
    if (found == schemas.end()) found = schemas.find("descriptor");
    // One validator per call: it caches regular expressions and is not shared.
    valijson::Validator validator;
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter target(document);
    // An empty expected means the document conforms.
    if (validator.validate(*found->second, target, &results)) return {};
    return std::unexpected(first_error_text(results));
}

}  // namespace morvane_schema
