#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace morvane_client {

// The client's error kinds, in their fixed order (the kind's number).
// Several belong to the publishing side of the service and are never raised here.
enum class ClientErrorKind : std::uint8_t {
    BadUrl,
    InvalidDataType,
    InvalidTimeRange,
    InvalidChannelSource,
    EmptyBlock,
    InvalidSchemaReturned,
    RequestSchemaViolation,        // carries a text
    DataStreamHasNoSchema,
    UnexpectedEndofDataStream,
    ErrorParsingStream,
    ErrorNoPartitionInfo,
    ErrorOnKafkaConnection,        // carries a text
    ErrorOnKafkaPublish,           // carries a text
    ErrorMorvaneConnection,        // carries a text
    ErrorMorvaneFlight,            // carries a text
    ErrorMorvaneInternalEncoding,  // carries a text
    StaticChannelListRequired,
    WrongPublisherInstance,
};

inline constexpr std::size_t kClientErrorKindCount = 18;

bool carries_text(ClientErrorKind kind) noexcept;

class ClientError {
public:
    // A kind that carries nothing.
    explicit ClientError(ClientErrorKind kind) : kind_(kind) {}
    // A kind that carries a text.
    ClientError(ClientErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    // A failed gRPC call: "<STATUS_CODE>: <message>", the code by its
    // canonical name ("UNAVAILABLE", "RESOURCE_EXHAUSTED", ...).
    static ClientError flight_status(int status_code, std::string_view message);

    ClientErrorKind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }

    // "Morvane flight error UNAVAILABLE: connection refused", ...
    std::string display() const;
    // The kind's name, with its text quoted and escaped for the kinds that
    // carry one: ErrorMorvaneConnection("transport error").
    std::string debug() const;

    bool operator==(const ClientError&) const = default;

private:
    ClientErrorKind kind_;
    std::string text_;
};

// The canonical name of a gRPC status code; "UNKNOWN" for a number outside 0..16.
std::string_view grpc_status_code_name(int status_code) noexcept;

}  // namespace morvane_client

// `{}` writes the display text.
template <>
struct fmt::formatter<morvane_client::ClientError> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    auto format(const morvane_client::ClientError& error, fmt::format_context& ctx) const {
        std::string text = error.display();
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
