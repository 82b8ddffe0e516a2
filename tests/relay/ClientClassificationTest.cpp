// How a listener logs and relays each kind of client datagram: a request
// counts only with its whole shape; anything else is game data, relayed
// unchanged without a line.

#include <gtest/gtest.h>

#include "QuakeWorldWire.h"
#include "RelayFixture.h"
#include "protocol/ClientClassification.h"

namespace relvane::testing {
namespace {

struct ClientCase {
    std::string Name;
    Datagram Data;
    std::string ExpectedLine;  // '#' stands for the client's port
};

void PrintTo(const ClientCase& testCase, std::ostream* out) { *out << testCase.Name; }

class ClientClassificationTest : public RelayFixture, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(ClientClassificationTest, LogsTheKindAndForwardsUnchanged) {
    const ClientCase& testCase = GetParam();
    const std::optional<Received> atServer = RelayToServer(testCase.Data);
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->Data, testCase.Data);
    std::string expected = testCase.ExpectedLine;
    if (const size_t marker = expected.find('#'); marker != std::string::npos)
        expected.replace(marker, 1, std::to_string(Client.Port()));
    const std::vector<std::string> lines = TrafficLines();
    if (expected.empty()) EXPECT_TRUE(lines.empty()) << lines.front();
    else EXPECT_EQ(lines, std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientClassificationTest,
    ::testing::Values(
        ClientCase{"QuakeWorldStatus", Connectionless("status 23\n"), "Quake World Request from Client"},
        ClientCase{"QuakeWorldGetChallenge", Connectionless("getchallenge\n"), "Quake World Request from Client"},
        ClientCase{"QuakeWorldPing", Connectionless("ping"), "Quake World Request from Client"},
        ClientCase{"ConnectionlessUpperCase", Connectionless("Cstatus"), ""},
        ClientCase{"ConnectionlessEmpty", Connectionless(""), ""},
        // A letter in front makes no request: it is a game packet's first byte.
        ClientCase{"LetterA", TextDatagram("a"), ""}, ClientCase{"LetterC", TextDatagram("cstatus"), ""},
        ClientCase{"LetterZ", TextDatagram("z"), ""}, ClientCase{"Backquote", Bytes({0x60}), ""},
        ClientCase{"AllOnes", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), ""},
        ClientCase{"Command1", Bytes({0x80, 0, 0, 12, 1, 'Q', 'U', 'A', 'K', 'E', 0, 3}),
                   "Connection Request from 127.0.0.1 Port #"},
        ClientCase{"Command2", Bytes({0x80, 0, 0, 12, 2, 'Q', 'U', 'A', 'K', 'E', 0, 3}),
                   "Server Info Request from 127.0.0.1 Port #"},
        ClientCase{"Command3", Bytes({0x80, 0, 0, 6, 3, 0}), "Player Info Request from 127.0.0.1 Port #"},
        ClientCase{"Command4", Bytes({0x80, 0, 0, 6, 4, 0}), "Rule Info Request from 127.0.0.1 Port #"},
        ClientCase{"Command0", Bytes({0x80, 0, 0, 5, 0}), "Unknown Message from Client 0 127.0.0.1 Port # L\u00e4nge 5"},
        ClientCase{"Command5", Bytes({0x80, 0, 0, 5, 5}), "Unknown Message from Client 5 127.0.0.1 Port # L\u00e4nge 5"},
        ClientCase{"Command81", Bytes({0x80, 0, 0, 9, 0x81, 1, 2, 3, 4}),
                   "Unknown Message from Client 129 127.0.0.1 Port # L\u00e4nge 9"},
        // The length field must agree with the datagram, as the game's own
        // control header has it.
        ClientCase{"LengthFieldTooLong", Bytes({0x80, 0, 0, 12, 2}), ""},
        ClientCase{"LengthFieldTooShort", Bytes({0x80, 0, 0, 5, 1, 0, 0}), ""},
        ClientCase{"FlagsByteNotZero", Bytes({0x80, 1, 0, 5, 1}), ""},
        ClientCase{"HeaderWithoutCommand", Bytes({0x80, 0, 0, 4}), ""},
        ClientCase{"ShortControl", Bytes({0x80, 0}), ""},
        ClientCase{"RemoteControlTooLong", Bytes({0xA0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ""},
        ClientCase{"RemoteControlTooShort", Bytes({0xA0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0}), ""},
        ClientCase{"RemoteControlWrongLength", Bytes({0xA0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0}), ""},
        ClientCase{"RemoteControlUnknownMode", Bytes({0xA0, 0, 0x0B, 0, 2, 10, 0, 0, 1, 0, 0}), ""}),
    [](const auto& info) { return info.param.Name; });

struct ShapeCase {
    std::string Name;
    Datagram GameData;
    ClientDatagramKind Kind;
};

void PrintTo(const ShapeCase& testCase, std::ostream* out) { *out << testCase.Name; }

class ClientClassificationShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ClientClassificationShapeTest, ActsOnlyOnAWholeShape) {
    const Datagram& data = GetParam().GameData;
    EXPECT_EQ(ClassifyClientDatagram(data, data.size(), "10.1.2.3", 26001).Kind, GetParam().Kind);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientClassificationShapeTest,
    ::testing::Values(
        ShapeCase{"Query", Bytes({0xA0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0}), ClientDatagramKind::RemoteControl},
        ShapeCase{"Set", Bytes({0xA0, 0, 0x0B, 0, 1, 10, 0, 0, 7, 0x90, 0x65}), ClientDatagramKind::RemoteControl},
        ShapeCase{"SetWithReservedByte", Bytes({0xA0, 9, 0x0B, 0, 1, 10, 0, 0, 7, 0x90, 0x65}),
                  ClientDatagramKind::RemoteControl},
        ShapeCase{"Mode7", Bytes({0xA0, 0, 0x0B, 0, 7, 10, 0, 0, 7, 0, 0}), ClientDatagramKind::Forward},
        ShapeCase{"LengthBigEndian", Bytes({0xA0, 0, 0, 0x0B, 1, 10, 0, 0, 7, 0, 0}), ClientDatagramKind::Forward},
        ShapeCase{"KindOnly", Bytes({0xA0}), ClientDatagramKind::Forward},
        ShapeCase{"Connect", Connectionless("connect 28 4711 -5 \"\\name\\x\"\n"), ClientDatagramKind::QuakeWorldConnect},
        ShapeCase{"ConnectBare", Connectionless("connect"), ClientDatagramKind::QuakeWorldConnect},
        ShapeCase{"ConnectNul", Connectionless(std::string("connect\0", 8)), ClientDatagramKind::QuakeWorldConnect},
        ShapeCase{"ConnectWordLonger", Connectionless("connection"), ClientDatagramKind::Forward},
        ShapeCase{"ConnectWithoutFFs", TextDatagram("connect 28"), ClientDatagramKind::Forward},
        ShapeCase{"LetterB", TextDatagram("bconnect"), ClientDatagramKind::Forward},
        ShapeCase{"ThreeFFsConnect", Bytes({0xFF, 0xFF, 0xFF, 'c', 'o', 'n', 'n', 'e', 'c', 't'}),
                  ClientDatagramKind::Forward}),
    [](const auto& info) { return info.param.Name; });

struct QueryCase {
    const char* Name;
    Datagram GameData;
    bool Query;
};

// Queries whose answers are larger than they are go to the query budget;
// requests that open a game, and everything else, do not.
TEST(ClientClassificationQueryTest, TellsTheQueriesThatAnswerBiggerThanTheyAsk) {
    const QueryCase cases[] = {
        {"server information", Bytes({0x80, 0, 0, 12, 2, 'Q', 'U', 'A', 'K', 'E', 0, 3}), true},
        {"player information", Bytes({0x80, 0, 0, 6, 3, 0}), true},
        {"rule information", Bytes({0x80, 0, 0, 6, 4, 0}), true},
        {"connection request", Bytes({0x80, 0, 0, 12, 1, 'Q', 'U', 'A', 'K', 'E', 0, 3}), false},
        {"unknown command", Bytes({0x80, 0, 0, 5, 5}), false},
        {"server information, length field wrong", Bytes({0x80, 0, 0, 13, 2, 'Q', 'U', 'A', 'K', 'E', 0, 3}), false},
        {"status", Connectionless("status"), true},
        {"status 23", Connectionless("status 23\n"), true},
        {"getstatus", Connectionless("getstatus\n"), true},
        {"getinfo", Connectionless("getinfo xxx"), true},
        {"statusx", Connectionless("statusx"), false},
        {"getchallenge", Connectionless("getchallenge\n"), false},
        {"ping", Connectionless("ping"), false},
        {"connect", Connectionless("connect 28 4711 -5 \"\\name\\x\"\n"), false},
        {"status without its FFs", TextDatagram("status"), false},
        {"remote control query", Bytes({0xA0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0}), false},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ClassifyClientDatagram(c.GameData, c.GameData.size(), "10.1.2.3", 26001).Query, c.Query);
    }
}

class ShortAfterLongTest : public RelayFixture {};

TEST_F(ShortAfterLongTest, EmptyDatagramAfterAControlPacketIsNotClassifiedFromOldBytes) {
    ASSERT_TRUE(RelayToServer(Bytes({0x80, 0, 0, 5, 1})));
    const size_t before = Window.LineCount();
    const std::optional<Received> empty = RelayToServer({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(Window.LineCount(), before);
}

class SequencedPacketTest : public RelayFixture {};

// A QuakeWorld client the relay holds no session for (its port changed, or
// the relay restarted) goes on sending sequenced packets; their first byte
// is the sequence number's low byte, so over 512 packets it takes every
// value twice, 0xA0, 0x80, 0xFF and the letters among them. Sizes vary down
// to 11 bytes, a remote-control request's. None may act as a request.
TEST_F(SequencedPacketTest, EveryLowByteOfTheSequenceIsRelayedAsGameDataWithoutALine) {
    Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));
    const size_t linesBefore = Window.LineCount();
    for (uint32_t sequence = 0; sequence < 512; ++sequence) {
        Datagram payload(1 + sequence % 24, static_cast<uint8_t>(sequence * 7));
        const GamePacket packet{sequence, sequence == 0 ? 0 : sequence - 1, 4711, payload};
        const Datagram datagram = ClientGameDatagram(packet);
        ASSERT_EQ(datagram[0], sequence & 0xFF);
        const std::optional<Received> atServer = RelayToServer(datagram);
        ASSERT_TRUE(atServer) << "sequence " << sequence;
        ASSERT_EQ(atServer->Data, datagram) << "sequence " << sequence;
    }
    EXPECT_EQ(Window.LineCount(), linesBefore) << Window.Lines().back();
    EXPECT_EQ(Window.ServerText(), "127.0.0.1");
    EXPECT_EQ(Window.PortText(), std::to_string(Server.Port()));
    EXPECT_EQ(Counters().Connections.load(), 0);  // no QuakeWorld child, no hand-over
}

}  // namespace
}  // namespace relvane::testing
