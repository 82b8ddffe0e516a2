// Which QuakeWorld datagrams the listener takes for a session's start (a
// server's challenge or acceptance) and for a client asking to connect.

#include <gtest/gtest.h>

#include "LoopbackPeer.h"
#include "protocol/QuakeWorldConnectionless.h"
#include "QuakeWorldWire.h"

namespace relvane::testing {
namespace {

struct ConnectionlessCase {
    std::string Name;
    Datagram Data;
    bool StartsSession;
    bool AsksToConnect;
};

void PrintTo(const ConnectionlessCase& testCase, std::ostream* out) { *out << testCase.Name; }

class QuakeWorldConnectionlessTest : public ::testing::TestWithParam<ConnectionlessCase> {};

TEST_P(QuakeWorldConnectionlessTest, TellsSessionStartsAndConnectRequests) {
    EXPECT_EQ(StartsQuakeWorldSession(GetParam().Data), GetParam().StartsSession);
    EXPECT_EQ(AsksToConnect(GetParam().Data), GetParam().AsksToConnect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuakeWorldConnectionlessTest,
    ::testing::Values(
        ConnectionlessCase{"Challenge", Connectionless("c-975431124"), true, false},
        ConnectionlessCase{"Accepted", Connectionless("j"), true, false},
        ConnectionlessCase{"StatusText", Connectionless("n\\hostname\\x\n"), false, false},
        ConnectionlessCase{"PingAnswer", Connectionless("l"), false, false},
        ConnectionlessCase{"HeaderOnly", Connectionless(""), false, false},
        ConnectionlessCase{"ThreeFFs", Bytes({0xFF, 0xFF, 0xFF, 'c'}), false, false},
        ConnectionlessCase{"GamePacketEndingFF", Bytes({0xFF, 0x01, 0x00, 0x80, 'c'}), false, false},
        ConnectionlessCase{"GetChallenge", Connectionless("getchallenge\n"), false, true},
        ConnectionlessCase{"GetChallengeBare", Connectionless("getchallenge"), false, true},
        // Only the command byte counts in a reply, so these would start one.
        ConnectionlessCase{"Connect", Connectionless("connect 28 4711 -5 \"\\name\\x\"\n"), true, true},
        ConnectionlessCase{"ConnectNul", Connectionless(std::string("connect\0", 8)), true, true},
        ConnectionlessCase{"ConnectWordLonger", Connectionless("connection"), true, false},
        ConnectionlessCase{"Status", Connectionless("status 23\n"), false, false},
        ConnectionlessCase{"NotConnectionless", TextDatagram("getchallenge"), false, false},
        ConnectionlessCase{"Empty", Bytes({}), false, false}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace relvane::testing
