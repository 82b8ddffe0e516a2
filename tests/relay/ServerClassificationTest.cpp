// What a listener makes of each kind of server reply, and the rewrite that
// makes a server-information reply name the relay.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "RelayFixture.h"
#include "protocol/ServerClassification.h"

namespace relvane::testing {
namespace {

// Checks what happens to server replies sent to the listener's server-side port: each must reach
// the client byte for byte and give at most one traffic line. A reply is taken as control only
// when byte 0 is 0x80 and byte 3 holds the datagram's size, and for an accept byte 1 must also be
// zero; otherwise it is game data and gives no line. RewriteServerInfo swaps the NUL-terminated
// text at byte 5 for new text, moves the bytes after the NUL along, and rewrites byte 3, keeping
// byte 1. It leaves the buffer alone when the text has no NUL inside the reply or the result would
// not fit.
struct ReplyCase {
    std::string Name;
    Datagram Data;
    std::string ExpectedLine;  // '#' stands for the server's port
};

class ServerReplyTest : public RelayFixture, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ServerReplyTest, LogsTheKindAndForwardsUnchanged) {
    const uint16_t serverPort = ListenerServerPort();
    ASSERT_TRUE(Server.SendTo(LoopbackAddress(serverPort), GetParam().Data));
    const std::optional<Received> atClient = Client.Receive();
    ASSERT_TRUE(atClient);
    EXPECT_EQ(atClient->Data, GetParam().Data);
    std::string expected = GetParam().ExpectedLine;
    // The fake server's port is only known at run time, so the '#' marker is filled in here. An
    // empty expected line means the reply must leave no traffic line at all.
    if (const size_t marker = expected.find('#'); marker != std::string::npos)
        expected.replace(marker, 1, std::to_string(Server.Port()));
    const std::vector<std::string> lines = TrafficLines();
    if (expected.empty()) EXPECT_TRUE(lines.empty());
    else EXPECT_EQ(lines, std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerReplyTest,
    ::testing::Values(
        // A letter in front is a game packet's first byte, not an answer.
        ReplyCase{"LetterA", TextDatagram("a"), ""}, ReplyCase{"LetterZ", TextDatagram("zz"), ""},
        ReplyCase{"Zero", Bytes({0x00, 1}), ""}, ReplyCase{"Backquote", Bytes({0x60}), ""},
        ReplyCase{"Brace", Bytes({0x7B}), ""}, ReplyCase{"FE", Bytes({0xFE, 1, 2}), ""},
        ReplyCase{"Rejected", Bytes({0x80, 0, 0, 6, 0x82, 'x'}), "Connection request rejected"},
        ReplyCase{"PlayerInfo", Bytes({0x80, 0, 0, 6, 0x84, 0}), "Player Info Reply from 127.0.0.1 Port #"},
        ReplyCase{"RuleInfo", Bytes({0x80, 0, 0, 6, 0x85, 0}), "Rule Info Reply from 127.0.0.1 Port #"},
        ReplyCase{"Unknown86", Bytes({0x80, 0, 0, 6, 0x86, 0}),
                  "Unknown Message From Server 134 127.0.0.1 Port # L\u00e4nge 6"},
        ReplyCase{"ClientCode1", Bytes({0x80, 0, 0, 5, 1}), "Unknown Message From Server 1 127.0.0.1 Port # L\u00e4nge 5"},
        // Without a length field that agrees, 0x80 in front is game data:
        // no hand-over, no rewrite, no line.
        ReplyCase{"ShortControl", Bytes({0x80, 0, 0}), ""},
        ReplyCase{"AcceptLengthDisagrees", Bytes({0x80, 0, 0, 12, 0x81, 0x91, 0x65, 0, 0}), ""},
        ReplyCase{"InfoLengthDisagrees", Bytes({0x80, 0, 0, 40, 0x83, '1', '.', '2', 0, 1}), ""},
        ReplyCase{"AcceptFlagsByteNotZero", Bytes({0x80, 2, 0, 9, 0x81, 0x91, 0x65, 0, 0}), ""},
        ReplyCase{"ShortAccept", Bytes({0x80, 0, 0, 7, 0x81, 0x91, 0x65}),
                  "Short Connection Accept From Server 127.0.0.1 Port # L\u00e4nge 7"},
        ReplyCase{"InfoWithoutNul", Bytes({0x80, 0, 0, 8, 0x83, '1', '.', '2'}),
                  "Server Info Reply from 127.0.0.1 Port #"}),
    [](const auto& info) { return info.param.Name; });

TEST(ServerInfoRewriteTest, FortyByteExampleBecomesThirtySevenBytes) {
    // The 0xEE filler shows any byte written past the reply. The reply is 5 head bytes, 17 of
    // text, a NUL at 22 and 17 numbered bytes at 23 to 39, 40 in all.
    std::vector<uint8_t> buffer(8192, 0xEE);
    const std::string oldText = "192.168.0.5:26000";
    const uint8_t head[] = {0x80, 0x07, 0x00, 0x28, 0x83};
    std::copy(std::begin(head), std::end(head), buffer.begin());
    std::copy(oldText.begin(), oldText.end(), buffer.begin() + 5);
    buffer[22] = 0;
    for (int i = 0; i < 17; ++i) buffer[23 + i] = static_cast<uint8_t>(i + 1);

    // 14 new text bytes replace 17, giving 5 + 14 + 1 + 17 = 37, written as 0x25. The numbered
    // tail moves down to 20..36.
    const std::optional<size_t> length = RewriteServerInfo(buffer, 40, "10.0.0.1:26000");
    ASSERT_EQ(length, 37u);
    EXPECT_EQ(buffer[1], 0x07);
    EXPECT_EQ(buffer[2], 0x00);
    EXPECT_EQ(buffer[3], 0x25);
    EXPECT_EQ(std::string(buffer.begin() + 5, buffer.begin() + 19), "10.0.0.1:26000");
    EXPECT_EQ(buffer[19], 0);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(buffer[20 + i], i + 1);
}

TEST(ServerInfoRewriteTest, ShorterTextGrowsTheReply) {
    std::vector<uint8_t> buffer(64, 0);
    const uint8_t reply[] = {0x80, 0, 0, 10, 0x83, '1', '.', '2', 0, 9};
    std::copy(std::begin(reply), std::end(reply), buffer.begin());
    // The result is 5 + 14 + 1 + 1 = 21 bytes, and the single byte after the NUL, 9, lands at
    // index 20.
    ASSERT_EQ(RewriteServerInfo(buffer, sizeof reply, "10.0.0.1:26000"), 21u);
    EXPECT_EQ(buffer[3], 21);
    EXPECT_EQ(buffer[20], 9);
}

TEST(ServerInfoRewriteTest, UnterminatedOrOversizedRewriteLeavesTheBufferUnchanged) {
    std::vector<uint8_t> buffer(16, 'x');
    buffer[4] = 0x83;
    buffer[15] = 0;  // a NUL beyond the reply must not count
    const std::vector<uint8_t> before = buffer;
    // With a reply length of 12, the NUL at index 15 lies outside the reply, so the text has no
    // end and nothing is written.
    EXPECT_FALSE(RewriteServerInfo(buffer, 12, "1.2.3.4:5"));
    EXPECT_EQ(buffer, before);
    buffer[8] = 0;
    EXPECT_FALSE(RewriteServerInfo(buffer, 12, std::string(20, '9')));  // 12 - 3 + 20 > 16
}

}  // namespace
}  // namespace relvane::testing
