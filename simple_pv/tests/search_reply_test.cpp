/*
 * Tests search_reply, which reads one UDP datagram of Channel Access messages and returns the
 * reply datagram for a VariableTable and a TCP port, or an empty one. The fixture's table holds
 * only TST:A, and each test puts the client's version message before its searches. split_messages
 * then parses the reply back into commands, header fields and payloads.
 */
#include "search_responder.hpp"

#include <gtest/gtest.h>

#include "simple_pv_testing/raw_client.hpp"

namespace simple_pv {
namespace {

using simple_pv_testing::message;
using simple_pv_testing::name_payload;
using simple_pv_testing::split_messages;

constexpr std::uint16_t kTcpPort = 41234;

// Joins the messages into one datagram in the given order.
std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class SearchReply : public ::testing::Test {
protected:
    SearchReply() { table.add(Variable("TST:A", &value, Limits{}, false)); }

    std::int32_t value = 0;
    VariableTable table;
    const std::vector<std::uint8_t> version = message(ca::kVersion, 1, 13, 77, 0);
};

TEST_F(SearchReply, KnownNameGetsVersionAndPortInOneDatagram) {
    const auto datagram = concat({version, message(ca::kSearch, 5, 13, 9, 9, name_payload("TST:A"))});
    const auto replies = split_messages(search_reply(datagram, table, kTcpPort));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].command, ca::kVersion);
    EXPECT_EQ(replies[0].data_type, 1);  // the client's sequence number is echoed
    EXPECT_EQ(replies[0].p1, 77u);
    EXPECT_EQ(replies[1].command, ca::kSearch);
    EXPECT_EQ(replies[1].data_type, kTcpPort);
    EXPECT_EQ(replies[1].p1, 0xFFFFFFFFu);
    EXPECT_EQ(replies[1].p2, 9u);
    ASSERT_EQ(replies[1].payload.size(), 8u);
    EXPECT_EQ(replies[1].payload[1], ca::kMinorVersion);
}

TEST_F(SearchReply, UnknownNamesAreSilentUnlessAReplyIsDemanded) {
    // Data type 5 asks for no reply on failure, so nothing is sent. Data type 10 asks for one, a
    // kNotFound that echoes the search's p1.
    const auto quiet = concat({version, message(ca::kSearch, 5, 13, 3, 3, name_payload("TST:B"))});
    EXPECT_TRUE(search_reply(quiet, table, kTcpPort).empty());

    const auto asking = concat({version, message(ca::kSearch, 10, 13, 4, 4, name_payload("TST:B"))});
    const auto replies = split_messages(search_reply(asking, table, kTcpPort));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].command, ca::kNotFound);
    EXPECT_EQ(replies[1].p1, 4u);
}

TEST_F(SearchReply, AnswersOnlyTheKnownNamesOfABatch) {
    // TST:X is unknown and TST:A:B must not match TST:A by prefix, so only the search with p2 2 is
    // answered.
    const auto datagram = concat({version, message(ca::kSearch, 5, 13, 1, 1, name_payload("TST:X")),
                                  message(ca::kSearch, 5, 13, 2, 2, name_payload("TST:A")),
                                  message(ca::kSearch, 5, 13, 3, 3, name_payload("TST:A:B"))});
    const auto replies = split_messages(search_reply(datagram, table, kTcpPort));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].p2, 2u);
}

TEST_F(SearchReply, MalformedDatagramsAreIgnored) {
    auto truncated = concat({version, message(ca::kSearch, 5, 13, 1, 1, name_payload("TST:A"))});
    truncated.resize(truncated.size() - 3);
    std::vector<std::uint8_t> unterminated = {'T', 'S', 'T', ':', 'A', 'A', 'A', 'A'};
    // The cases are: empty, shorter than a header, cut by three bytes, a name with no NUL in its
    // payload, and a search with no payload. None may yield a reply, not even the version message.
    const std::vector<std::vector<std::uint8_t>> datagrams = {
        {},
        {1, 2, 3},
        truncated,
        concat({version, message(ca::kSearch, 5, 13, 1, 1, unterminated)}),
        concat({version, message(ca::kSearch, 5, 13, 1, 1)}),
    };
    for (const auto& d : datagrams) EXPECT_TRUE(search_reply(d, table, kTcpPort).empty());
}

}  // namespace
}  // namespace simple_pv
