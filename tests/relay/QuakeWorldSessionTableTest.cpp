// The table of a listener's QuakeWorld sessions: one per client address, a
// look-up that marks the session active, and an end for silence that a
// datagram routed before it always prevents.

#include <gtest/gtest.h>

#include "LoopbackPeer.h"
#include "quakeworld/QuakeWorldSessionTable.h"

namespace relvane::testing {
namespace {

using Clock = QuakeWorldSessionTable::Clock;
using std::chrono::seconds;

class QuakeWorldSessionTableTest : public ::testing::Test {
protected:
    // Builds a session for a client on the loopback address at clientPort, towards a server at
    // loopback port 27500, with its last activity set to now; the table keys it by the client
    // address.
    std::shared_ptr<QuakeWorldSession> SessionFor(uint16_t clientPort, Clock::time_point now) {
        return std::make_shared<QuakeWorldSession>(LoopbackAddress(clientPort), LoopbackAddress(27500), nullptr, now);
    }

    // Taken once per test, so each test's times are offsets from one instant and every quiet span
    // is exact.
    const Clock::time_point Start = Clock::now();
    QuakeWorldSessionTable Table;
};

TEST_F(QuakeWorldSessionTableTest, RoutesEachClientToItsOwnSessionOnly) {
    const auto first = SessionFor(1001, Start);
    const auto second = SessionFor(1002, Start);
    ASSERT_TRUE(Table.Add(first));
    ASSERT_TRUE(Table.Add(second));
    EXPECT_EQ(Table.Route(LoopbackAddress(1001), Start), first);
    EXPECT_EQ(Table.Route(LoopbackAddress(1002), Start), second);
    EXPECT_EQ(Table.Route(LoopbackAddress(1003), Start), nullptr);
    EXPECT_EQ(Table.Route(MakeIpv4Address({127, 0, 0, 2}, 1001), Start), nullptr);  // same port, other address
    EXPECT_FALSE(Table.Add(SessionFor(1001, Start)));                                // one per client
    EXPECT_EQ(Table.Size(), 2u);
}

TEST_F(QuakeWorldSessionTableTest, QuietSessionEndsAndLeavesTheTable) {
    const auto session = SessionFor(1001, Start);
    Table.Add(session);
    // Quiet for 29 s against a 30 s limit, so the session stays in the table.
    EXPECT_FALSE(Table.EndIfQuiet(*session, Start + seconds(29), seconds(30)));
    EXPECT_TRUE(Table.Has(LoopbackAddress(1001)));
    // At 30 s the quiet span equals the limit and the session ends, so the limit is inclusive.
    EXPECT_TRUE(Table.EndIfQuiet(*session, Start + seconds(30), seconds(30)));
    EXPECT_FALSE(Table.Has(LoopbackAddress(1001)));
    EXPECT_EQ(Table.Size(), 0u);
}

TEST_F(QuakeWorldSessionTableTest, RoutedDatagramCountsAsActivityBeforeTheSessionCanEnd) {
    const auto session = SessionFor(1001, Start);
    Table.Add(session);
    // Routing at 20 s marks the session active, so at 30 s it has been quiet only 10 s; it ends at
    // 50 s, which is 20 + 30.
    ASSERT_EQ(Table.Route(LoopbackAddress(1001), Start + seconds(20)), session);
    EXPECT_FALSE(Table.EndIfQuiet(*session, Start + seconds(30), seconds(30)));
    EXPECT_FALSE(Table.EndIfQuiet(*session, Start + seconds(49), seconds(30)));
    EXPECT_TRUE(Table.EndIfQuiet(*session, Start + seconds(50), seconds(30)));
    // Once it has ended, the client's datagrams find no session.
    EXPECT_EQ(Table.Route(LoopbackAddress(1001), Start + seconds(51)), nullptr);
}

TEST_F(QuakeWorldSessionTableTest, ServerDatagramsMarkTheSessionToo) {
    const auto session = SessionFor(1001, Start);
    Table.Add(session);
    // Activity is marked on the session itself, not through Route, at 25 s; at 40 s it has been
    // quiet 15 s, under the 30 s limit.
    session->MarkActive(Start + seconds(25));
    EXPECT_FALSE(Table.EndIfQuiet(*session, Start + seconds(40), seconds(30)));
}

TEST_F(QuakeWorldSessionTableTest, EndedSessionNeverRemovesTheClientsNextSession) {
    const auto old = SessionFor(1001, Start);
    Table.Add(old);
    // The old session leaves first, so the client's address is free for its next session.
    Table.Remove(*old);
    const auto next = SessionFor(1001, Start + seconds(1));
    ASSERT_TRUE(Table.Add(next));
    // Removing the ended session again must not take the next one, which has the same client
    // address; Route below still finds next.
    Table.Remove(*old);
    EXPECT_TRUE(Table.EndIfQuiet(*old, Start + seconds(2), seconds(30)));  // not in the table: it ends
    EXPECT_EQ(Table.Route(LoopbackAddress(1001), Start + seconds(2)), next);
}

}  // namespace
}  // namespace relvane::testing
