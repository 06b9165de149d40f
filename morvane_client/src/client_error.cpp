/*
 * Error texts for ClientError. A table indexed by kind holds each kind's debug name and display
 * text. A display text ending in "{}" marks a kind that carries text, and display and debug add
 * the carried text only for those kinds. Flight failures become ErrorMorvaneFlight with the gRPC
 * status code's name in front of the message.
 */
#include "morvane_client/client_error.hpp"

#include <array>

#include "pipeline/debug_text.hpp"

namespace morvane_client {
namespace {

struct KindTexts {
    std::string_view name;
    std::string_view display;  // "{}" stands for the carried text
};

// texts_of indexes this table by the enum value, so its entries must stay in ClientErrorKind's
// declaration order.
constexpr std::array<KindTexts, kClientErrorKindCount> kKindTexts{{
    {"BadUrl", "invalid producer url scheme"},
    {"InvalidDataType", "invalid data type specified"},
    {"InvalidTimeRange", "start time must be before end time"},
    {"InvalidChannelSource", "blocks must only contain channels from a single source"},
    {"EmptyBlock", "will not publish an empty block"},
    {"InvalidSchemaReturned", "unexpected data layout returned from server"},
    {"RequestSchemaViolation", "request does not conform to the published schema: {}"},
    {"DataStreamHasNoSchema", "invalid data stream returned, no schema found"},
    {"UnexpectedEndofDataStream", "unexpected end of data stream"},
    {"ErrorParsingStream", "error parsing data stream"},
    {"ErrorNoPartitionInfo", "no partition information returned from the server"},
    {"ErrorOnKafkaConnection", "error connecting to kafka {}"},
    {"ErrorOnKafkaPublish", "error with publishing to kafka {}"},
    {"ErrorMorvaneConnection", "Morvane connection error {}"},
    {"ErrorMorvaneFlight", "Morvane flight error {}"},
    {"ErrorMorvaneInternalEncoding", "Morvane internal encoding error {}"},
    {"StaticChannelListRequired",
     "pre_process is only supported for static channel list publishers (variable_channel_list = false)"},
    {"WrongPublisherInstance", "PreProcessedBlock was created by a different Publisher instance"},
}};

// Indexed by the numeric gRPC status code, from 0 for "OK" upwards.
constexpr std::array<std::string_view, 17> kStatusCodeNames{
    "OK",        "CANCELLED",          "UNKNOWN",   "INVALID_ARGUMENT",    "DEADLINE_EXCEEDED", "NOT_FOUND",
    "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED",
    "OUT_OF_RANGE", "UNIMPLEMENTED",   "INTERNAL",  "UNAVAILABLE",         "DATA_LOSS",         "UNAUTHENTICATED",
};

const KindTexts& texts_of(ClientErrorKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

}  // namespace

// Only a trailing "{}" counts; a "{}" elsewhere in a text would be shown literally.
bool carries_text(ClientErrorKind kind) noexcept { return texts_of(kind).display.ends_with("{}"); }

std::string_view grpc_status_code_name(int status_code) noexcept {
    // Codes outside the table fall back to "UNKNOWN"; for example, -1 and 99 both give "UNKNOWN".
    if (status_code < 0 || static_cast<std::size_t>(status_code) >= kStatusCodeNames.size()) return "UNKNOWN";
    return kStatusCodeNames[static_cast<std::size_t>(status_code)];
}

// Example: code 14 with message "down" gives the text "UNAVAILABLE: down", displayed as "Morvane
// flight error UNAVAILABLE: down".
ClientError ClientError::flight_status(int status_code, std::string_view message) {
    return {ClientErrorKind::ErrorMorvaneFlight,
            fmt::format("{}: {}", grpc_status_code_name(status_code), message)};
}

std::string ClientError::display() const {
    std::string_view display = texts_of(kind_).display;
    // Kinds without "{}" ignore any carried text.
    if (!carries_text(kind_)) return std::string(display);
    // Only the two placeholder characters are dropped, so the space before them remains: "error
    // connecting to kafka {}" with text "x" becomes "error connecting to kafka x".
    display.remove_suffix(2);
    return std::string(display) + text_;
}

std::string ClientError::debug() const {
    std::string name(texts_of(kind_).name);
    if (!carries_text(kind_)) return name;
    // Example: ErrorMorvaneFlight with text t gives "ErrorMorvaneFlight(" followed by t as quoted
    // by debug_quoted, then ")".
    return name + "(" + pipeline::debug_quoted(text_) + ")";
}

}  // namespace morvane_client
