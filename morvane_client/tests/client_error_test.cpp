/*
 * Checks how ClientError renders each kind in its debug and display forms, how the text carried by
 * some kinds is placed into those forms, and how a gRPC status code is turned into a flight error.
 * The first test walks a table held in enum order. A kind added to ClientErrorKind without a
 * matching row therefore fails the count check before any text is compared. The last test checks
 * the whole table of status code names against their numbers.
 */
#include "morvane_client/client_error.hpp"

#include <gtest/gtest.h>

namespace morvane_client {

using namespace std::string_literals;
namespace {

TEST(ClientError, EveryKindHasItsNameAndDisplayText) {
    struct Case {
        ClientErrorKind kind;
        const char* debug;
        const char* display;  // with "X" carried by the kinds that carry a text
    };
    // Rows must stay in the order of ClientErrorKind's values, because the loop expects each row's
    // kind to equal its index.
    const Case cases[] = {
        {ClientErrorKind::BadUrl, "BadUrl", "invalid producer url scheme"},
        {ClientErrorKind::InvalidDataType, "InvalidDataType", "invalid data type specified"},
        {ClientErrorKind::InvalidTimeRange, "InvalidTimeRange", "start time must be before end time"},
        {ClientErrorKind::InvalidChannelSource, "InvalidChannelSource",
         "blocks must only contain channels from a single source"},
        {ClientErrorKind::EmptyBlock, "EmptyBlock", "will not publish an empty block"},
        {ClientErrorKind::InvalidSchemaReturned, "InvalidSchemaReturned",
         "unexpected data layout returned from server"},
        {ClientErrorKind::RequestSchemaViolation, "RequestSchemaViolation(\"X\")",
         "request does not conform to the published schema: X"},
        {ClientErrorKind::DataStreamHasNoSchema, "DataStreamHasNoSchema",
         "invalid data stream returned, no schema found"},
        {ClientErrorKind::UnexpectedEndofDataStream, "UnexpectedEndofDataStream", "unexpected end of data stream"},
        {ClientErrorKind::ErrorParsingStream, "ErrorParsingStream", "error parsing data stream"},
        {ClientErrorKind::ErrorNoPartitionInfo, "ErrorNoPartitionInfo",
         "no partition information returned from the server"},
        {ClientErrorKind::ErrorOnKafkaConnection, "ErrorOnKafkaConnection(\"X\")", "error connecting to kafka X"},
        {ClientErrorKind::ErrorOnKafkaPublish, "ErrorOnKafkaPublish(\"X\")", "error with publishing to kafka X"},
        {ClientErrorKind::ErrorMorvaneConnection, "ErrorMorvaneConnection(\"X\")", "Morvane connection error X"},
        {ClientErrorKind::ErrorMorvaneFlight, "ErrorMorvaneFlight(\"X\")", "Morvane flight error X"},
        {ClientErrorKind::ErrorMorvaneInternalEncoding, "ErrorMorvaneInternalEncoding(\"X\")",
         "Morvane internal encoding error X"},
        {ClientErrorKind::StaticChannelListRequired, "StaticChannelListRequired",
         "pre_process is only supported for static channel list publishers (variable_channel_list = false)"},
        {ClientErrorKind::WrongPublisherInstance, "WrongPublisherInstance",
         "PreProcessedBlock was created by a different Publisher instance"},
    };
    // Stops the test when the table and kClientErrorKindCount disagree, so a missing or extra row
    // is reported once rather than as a run of shifted mismatches.
    ASSERT_EQ(std::size(cases), kClientErrorKindCount);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(static_cast<std::size_t>(c.kind), i);
        // Only kinds for which carries_text holds are built with the text "X". That is why "X"
        // appears only in those rows' expected strings.
        ClientError error = carries_text(c.kind) ? ClientError(c.kind, "X") : ClientError(c.kind);
        EXPECT_EQ(error.debug(), c.debug);
        EXPECT_EQ(error.display(), c.display);
        // The fmt formatter must produce exactly the display text.
        EXPECT_EQ(fmt::format("{}", error), c.display);
    }
}

TEST(ClientError, CarriedTextIsInsertedUnchangedAndEscapedOnlyInTheDebugForm) {
    ClientError flight(ClientErrorKind::ErrorMorvaneFlight, "no flight ticket found");
    EXPECT_EQ(flight.display(), "Morvane flight error no flight ticket found");

    ClientError connection(ClientErrorKind::ErrorMorvaneConnection, "transport error");
    EXPECT_EQ(connection.debug(), "ErrorMorvaneConnection(\"transport error\")");

    // The std::string literal suffix keeps the embedded NUL and every byte after it. A plain C
    // string would end at the NUL.
    ClientError odd(ClientErrorKind::ErrorMorvaneFlight, "say \"hi\"\\\t\n\r\0\x01 é\xCC\x81"s);
    // display() copies the bytes through untouched, including the control characters and the bytes
    // after the NUL.
    EXPECT_EQ(odd.display(), "Morvane flight error say \"hi\"\\\t\n\r\0\x01 é\xCC\x81"s);
    EXPECT_EQ(odd.debug(), R"(ErrorMorvaneFlight("say \"hi\"\\\t\n\r\0\u{1} é\u{301}"))");
}

TEST(ClientError, FlightStatusTextsAreCodeNameColonMessage) {
    struct Case {
        int code;
        const char* display;
    };
    // Codes 17 and -1 fall outside the 0 to 16 range, and both are rendered as UNKNOWN.
    const Case cases[] = {
        {14, "Morvane flight error UNAVAILABLE: failed to connect to all addresses"},
        {8, "Morvane flight error RESOURCE_EXHAUSTED: failed to connect to all addresses"},
        {0, "Morvane flight error OK: failed to connect to all addresses"},
        {16, "Morvane flight error UNAUTHENTICATED: failed to connect to all addresses"},
        {17, "Morvane flight error UNKNOWN: failed to connect to all addresses"},
        {-1, "Morvane flight error UNKNOWN: failed to connect to all addresses"},
    };
    for (const Case& c : cases) {
        // flight_status builds an ErrorMorvaneFlight whose text is the code's name, a colon and a
        // space, and then the message.
        ClientError error = ClientError::flight_status(c.code, "failed to connect to all addresses");
        EXPECT_EQ(error.kind(), ClientErrorKind::ErrorMorvaneFlight);
        EXPECT_EQ(error.display(), c.display);
    }
    const char* names[] = {"OK",           "CANCELLED",          "UNKNOWN",       "INVALID_ARGUMENT",
                           "DEADLINE_EXCEEDED", "NOT_FOUND",     "ALREADY_EXISTS", "PERMISSION_DENIED",
                           "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE",
                           "UNIMPLEMENTED", "INTERNAL",          "UNAVAILABLE",   "DATA_LOSS",
                           "UNAUTHENTICATED"};
    // Codes 0 through 16 map to the standard gRPC names in order. For example, 8 maps to
    // RESOURCE_EXHAUSTED, 14 to UNAVAILABLE and 16 to UNAUTHENTICATED.
    for (int code = 0; code < 17; ++code) EXPECT_EQ(grpc_status_code_name(code), names[code]);
}

}  // namespace
}  // namespace morvane_client
