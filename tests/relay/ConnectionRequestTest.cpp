/*
 * Checks how a datagram's bytes are sorted into connection-request kinds, and how a QuakeWorld
 * qport is read from a connect line or from a sequenced game packet. Each table row pairs a
 * datagram with the kind ReadConnectionRequest must return and the qport QuakeWorldConnectQport
 * must give, empty where none is expected.
 */
#include "protocol/ConnectionRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace relvane {
namespace {

// Builds a connectionless datagram: four 0xFF marker bytes, then the text with no terminating
// zero, so "connect" gives eleven bytes.
std::vector<uint8_t> Text(const std::string& text) {
    std::vector<uint8_t> datagram(4 + text.size(), 0xFF);
    std::copy(text.begin(), text.end(), datagram.begin() + 4);
    return datagram;
}

struct RequestCase {
    const char* Name;
    std::vector<uint8_t> Datagram;
    ConnectionRequestKind Kind;
    std::optional<uint16_t> ConnectQport;
};

class ConnectionRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ConnectionRequestTest, TellsRequestsByTheirWholeShape) {
    const RequestCase& row = GetParam();
    EXPECT_EQ(ReadConnectionRequest(row.Datagram), row.Kind);
    EXPECT_EQ(QuakeWorldConnectQport(row.Datagram), row.ConnectQport);
}

// NetQuake rows start 0x80 0x00, then a 16-bit length that has to match the datagram's twelve
// bytes, then a command byte where only 1 counts as a request. In connect rows the qport is the
// second number; 70000 does not fit 16 bits, so no qport is given, yet the kind is still connect.
INSTANTIATE_TEST_SUITE_P(
    Requests, ConnectionRequestTest,
    ::testing::Values(
        RequestCase{"NetQuakeRequest", {0x80, 0, 0, 12, 1, 'Q', 'U', 'A', 'K', 'E', 0, 3}, ConnectionRequestKind::NetQuake, {}},
        RequestCase{"NetQuakeServerInfoIsNone", {0x80, 0, 0, 12, 2, 'Q', 'U', 'A', 'K', 'E', 0, 3}, ConnectionRequestKind::None, {}},
        // A QuakeWorld game packet whose sequence starts 0x80 0x00: its length field does not agree.
        RequestCase{"LengthFieldDisagrees", {0x80, 0, 0, 40, 1, 0, 0, 0, 0x39, 0x05, 0x11, 0x12}, ConnectionRequestKind::None, {}},
        RequestCase{"SecondByteNotZero", {0x80, 1, 0, 5, 1}, ConnectionRequestKind::None, {}},
        RequestCase{"Challenge", Text("getchallenge\n"), ConnectionRequestKind::QuakeWorldChallenge, {}},
        RequestCase{"Connect", Text("connect 28 1337 4242 \"\\name\\p\"\n"), ConnectionRequestKind::QuakeWorldConnect, 1337},
        RequestCase{"ConnectWithAQportTooLarge", Text("connect 28 70000 4242 \"\"\n"), ConnectionRequestKind::QuakeWorldConnect, {}},
        RequestCase{"ConnectWithoutAQport", Text("connect"), ConnectionRequestKind::QuakeWorldConnect, {}},
        RequestCase{"ConnectLookalike", Text("connected 28 1 2"), ConnectionRequestKind::None, {}},
        RequestCase{"Status", Text("status 23\n"), ConnectionRequestKind::None, {}},
        RequestCase{"ThreeMarkerBytesOnly", {0xFF, 0xFF, 0xFF, 'c', 'o'}, ConnectionRequestKind::None, {}},
        RequestCase{"Empty", {}, ConnectionRequestKind::None, {}}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.Name); });

TEST(SequencedPacketQportTest, ReadsTheSixteenBitsAfterSequenceAndAcknowledgement) {
    // The qport is bytes 8 and 9, low byte first, so 0x39 then 0x05 gives 0x0539.
    EXPECT_EQ(SequencedPacketQport(std::vector<uint8_t>{0xA0, 0, 0, 0, 0, 0, 0, 0, 0x39, 0x05, 0x11}), 0x0539);
    // Nine bytes hold only the qport's low byte.
    EXPECT_EQ(SequencedPacketQport(std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0x39}), std::nullopt);  // too short
    EXPECT_EQ(SequencedPacketQport(Text("connect 28 1 2")), std::nullopt);  // connectionless
}

}  // namespace
}  // namespace relvane
