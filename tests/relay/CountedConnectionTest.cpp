/*
 * Checks that each live CountedConnection adds one to the connection count and holds its source
 * address in the pool. The shared client and server datagram counters are zeroed only when that
 * count falls back to zero.
 */
#include "CountedConnection.h"

#include <gtest/gtest.h>

#include <optional>

namespace relvane {
namespace {

const SocketAddress A = MakeIpv4Address({127, 0, 0, 2}, 0);
const SocketAddress B = MakeIpv4Address({127, 0, 0, 3}, 0);

TEST(CountedConnectionTest, HoldsItsAddressAndResetsTheDatagramCountersWhenTheLastEnds) {
    RelayCounters counters;
    SourceAddressPool pool({A, B});
    // Both connections hold A, so the pool offers B until the second one ends.
    std::optional<CountedConnection> first(std::in_place, counters, pool, A);
    std::optional<CountedConnection> second(std::in_place, counters, pool, A);
    EXPECT_EQ(counters.Connections.load(), 2);
    EXPECT_EQ(pool.Choose(FamilyIpv4).Address, B);  // A is held
    counters.ClientPackets.store(7);
    counters.ServerPackets.store(9);
    first.reset();
    EXPECT_EQ(counters.Connections.load(), 1);
    EXPECT_EQ(counters.ClientPackets.load(), 7);  // one is still live
    EXPECT_TRUE(pool.InUse(A));
    second.reset();
    EXPECT_EQ(counters.Connections.load(), 0);
    EXPECT_EQ(counters.ClientPackets.load(), 0);
    EXPECT_EQ(counters.ServerPackets.load(), 0);
    EXPECT_FALSE(pool.InUse(A));
}

// ResetCountersIfNoneLive zeroes the datagram counters only when no connection is counted: the 3
// survives while live exists and is zeroed once it leaves scope.
TEST(CountedConnectionTest, AnEndpointThatNeverCountedResetsOnlyWhenNoneIsLive) {
    RelayCounters counters;
    SourceAddressPool pool;
    counters.ClientPackets.store(3);
    {
        CountedConnection live(counters, pool, A);
        CountedConnection::ResetCountersIfNoneLive(counters);
        EXPECT_EQ(counters.ClientPackets.load(), 3);
    }
    counters.ClientPackets.store(3);
    CountedConnection::ResetCountersIfNoneLive(counters);
    EXPECT_EQ(counters.ClientPackets.load(), 0);
}

}  // namespace
}  // namespace relvane
