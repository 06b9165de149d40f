/*
 * Builds the JSON command for a request. Each request kind maps to a name and an args object. The
 * document then gains the schema version, is checked against the schema named by the lowercased
 * request name, and is serialized.
 */
#include "morvane_client/request.hpp"

#include <fmt/format.h>

#include "morvane_schema/schemas.hpp"

namespace morvane_client {
namespace {

using nlohmann::json;

// Absent values are written as JSON null so the key is always present, unlike `add_if_present`,
// which leaves the key out.
json optional_value(const auto& value) { return value ? json(*value) : json(nullptr); }

void add_if_present(json& args, const char* key, const auto& value) {
    if (value) args[key] = *value;
}

json args_of(const StreamRequest& request) {
    json args = {{"channels", request.channels},
                 {"start", optional_value(request.start)},
                 {"end", optional_value(request.end)}};
    add_if_present(args, "replay_id", request.replay_id);
    add_if_present(args, "replay_start", request.replay_start);
    add_if_present(args, "replay_end", request.replay_end);
    return args;
}

json args_of(const DescribeRequest& request) {
    json args = {{"channels", request.channels}, {"time", optional_value(request.time)}};
    add_if_present(args, "replay_id", request.replay_id);
    return args;
}

json args_of(const ChannelSearch& request) {
    json args = {{"pattern", request.pattern},
                 {"data_type", request.data_type},
                 {"min_rate", request.min_rate},
                 {"max_rate", request.max_rate},
                 {"publisher", request.publisher},
                 {"time", optional_value(request.time)}};
    add_if_present(args, "replay_id", request.replay_id);
    return args;
}

json args_of(const PublisherQuery& request) {
    json args = {{"publisher_id", request.publisher_id}};
    add_if_present(args, "replay_id", request.replay_id);
    return args;
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        // Only ASCII capitals change; all other bytes pass through.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::string_view request_name(const Request& request) {
    static constexpr std::string_view kNames[] = {"Stream", "Describe", "Find", "Count", "Publish", "Partition"};
    // Names are picked by the variant's alternative index, so this list must keep the order and
    // count of Request's alternatives.
    return kNames[request.index()];
}

json request_to_json(const Request& request) {
    // nlohmann's objects are ordered maps: members come out in key order.
    return {{"request", request_name(request)},
            {"args", std::visit([](const auto& kind) { return args_of(kind); }, request)}};
}

std::expected<std::string, ClientError> request_to_command(const Request& request) {
    json document = request_to_json(request);
    // Added after `request_to_json`, so the version appears only in the command text.
    document["version"] = morvane_schema::kSchemaVersion;

    const json& kind = document["request"];
    // For example "Stream" is checked against the schema "stream".
    std::string schema_name = ascii_lower(kind.is_string() ? kind.get<std::string>() : std::string());
    if (auto valid = morvane_schema::validate(schema_name, document); !valid) {
        return std::unexpected(ClientError(ClientErrorKind::RequestSchemaViolation,
                                           fmt::format("{} request: {}", schema_name, valid.error())));
    }
    try {
        // `dump` throws on strings that are not valid UTF-8; that is reported as a flight error
        // instead of thrown.
        return document.dump();
    } catch (const json::exception& error) {
        return std::unexpected(ClientError(ClientErrorKind::ErrorMorvaneFlight, error.what()));
    }
}

}  // namespace morvane_client
