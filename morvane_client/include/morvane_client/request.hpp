#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "morvane_client/client_error.hpp"

namespace morvane_client {

// Requests to the streaming service. Absent optional times are written as
// null; an absent replay id (and replay start and end) is left out.
struct StreamRequest {
    std::vector<std::string> channels;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    std::optional<std::string> replay_id;
    std::optional<std::int64_t> replay_start;
    std::optional<std::int64_t> replay_end;
};

struct DescribeRequest {
    std::vector<std::string> channels;
    std::optional<std::int64_t> time;
    std::optional<std::string> replay_id;
};

// The arguments of Find and Count, which differ only in their name.
struct ChannelSearch {
    std::string pattern;
    std::vector<std::string> data_type;
    std::int32_t min_rate = 0;
    std::int32_t max_rate = 0;
    std::vector<std::string> publisher;
    std::optional<std::int64_t> time;
    std::optional<std::string> replay_id;
};
struct FindRequest : ChannelSearch {};
struct CountRequest : ChannelSearch {};

// The arguments of Publish and Partition, which differ only in their name.
struct PublisherQuery {
    std::string publisher_id;
    std::optional<std::string> replay_id;
};
struct PublishRequest : PublisherQuery {};
struct PartitionRequest : PublisherQuery {};

using Request =
    std::variant<StreamRequest, DescribeRequest, FindRequest, CountRequest, PublishRequest, PartitionRequest>;

// "Stream", "Describe", "Find", "Count", "Publish" or "Partition".
std::string_view request_name(const Request& request);

// {"args": {...}, "request": "<name>"}; members in ascending key order.
nlohmann::json request_to_json(const Request& request);

// The command text of the request's flight descriptor: the JSON form with
// "version" "0.5.0", validated against the schema of its kind and written
// compactly. RequestSchemaViolation when it does not conform,
// ErrorMorvaneFlight when it cannot be written (a text that is not UTF-8).
std::expected<std::string, ClientError> request_to_command(const Request& request);

}  // namespace morvane_client
