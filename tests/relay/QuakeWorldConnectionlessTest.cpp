// Which QuakeWorld datagrams the listener takes for a session's start: a
// server's acceptance; a challenge, a client's request or any other
// datagram starts nothing.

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
};

void PrintTo(const ConnectionlessCase& testCase, std::ostream* out) { *out << testCase.Name; }

class QuakeWorldConnectionlessTest : public ::testing::TestWithParam<ConnectionlessCase> {};

TEST_P(QuakeWorldConnectionlessTest, TellsSessionStarts) {
    EXPECT_EQ(StartsQuakeWorldSession(GetParam().Data), GetParam().StartsSession);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuakeWorldConnectionlessTest,
    ::testing::Values(
        ConnectionlessCase{"Challenge", Connectionless("c-975431124"), false},
        ConnectionlessCase{"Accepted", Connectionless("j"), true},
        ConnectionlessCase{"StatusText", Connectionless("n\\hostname\\x\n"), false},
        ConnectionlessCase{"PingAnswer", Connectionless("l"), false},
        ConnectionlessCase{"HeaderOnly", Connectionless(""), false},
        ConnectionlessCase{"ThreeFFs", Bytes({0xFF, 0xFF, 0xFF, 'c'}), false},
        ConnectionlessCase{"GamePacketEndingFF", Bytes({0xFF, 0x01, 0x00, 0x80, 'c'}), false},
        ConnectionlessCase{"GetChallenge", Connectionless("getchallenge\n"), false},
        ConnectionlessCase{"GetChallengeBare", Connectionless("getchallenge"), false},
        // Only the command byte counts in a reply: 'c' is a challenge's, so
        // these start nothing either.
        ConnectionlessCase{"Connect", Connectionless("connect 28 4711 -5 \"\\name\\x\"\n"), false},
        ConnectionlessCase{"ConnectNul", Connectionless(std::string("connect\0", 8)), false},
        ConnectionlessCase{"ConnectWordLonger", Connectionless("connection"), false},
        ConnectionlessCase{"JoinWordIsAcceptance", Connectionless("join"), true},
        ConnectionlessCase{"Status", Connectionless("status 23\n"), false},
        ConnectionlessCase{"NotConnectionless", TextDatagram("getchallenge"), false},
        ConnectionlessCase{"Empty", Bytes({}), false}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace relvane::testing
