// How the source-address pool chooses: free addresses first, then those
// held by unanswered requests alone, then those that carry the fewest
// connections.

#include "sockets/SourceAddressPool.h"

#include <gtest/gtest.h>

namespace relvane::testing {
namespace {

// --- How the pool chooses -------------------------------------------------------------

const Ipv4Bytes A{127, 0, 0, 2}, B{127, 0, 0, 3}, C{127, 0, 0, 4};

TEST(SourceAddressPoolChoiceTest, FreeAddressFreedLongestAgoFirstThenFewestConnections) {
    SourceAddressPool pool({A, B, C});
    EXPECT_EQ(pool.Choose().Address, A);  // none used yet: list order
    pool.ConnectionStarted(A);
    pool.ConnectionStarted(B);
    pool.ConnectionStarted(C);
    const SourceAddressPool::Choice shared = pool.Choose();
    EXPECT_TRUE(shared.Shared);
    EXPECT_EQ(shared.Address, A);  // all in use, one each: list order
    pool.ConnectionStarted(A);
    EXPECT_EQ(pool.Choose().Address, B);  // fewest connections
    pool.ConnectionEnded(C);
    pool.ConnectionEnded(B);
    EXPECT_FALSE(pool.Choose().Shared);
    EXPECT_EQ(pool.Choose().Address, C);  // freed before B
    pool.ConnectionStarted(C);
    EXPECT_EQ(pool.Choose().Address, B);
    pool.ConnectionEnded(A);
    EXPECT_EQ(pool.Choose().Address, B);  // A still has one
}

TEST(SourceAddressPoolChoiceTest, EmptyPoolMeansAnyAddressAndOthersAreIgnored) {
    SourceAddressPool pool;
    EXPECT_EQ(pool.Choose().Address, (Ipv4Bytes{0, 0, 0, 0}));
    EXPECT_FALSE(pool.Choose().Shared);
    pool.ConnectionStarted(A);  // not in the pool: nothing to count
    EXPECT_FALSE(pool.Choose().Shared);
    SourceAddressPool twice({A, A});
    twice.ConnectionStarted(A);
    EXPECT_TRUE(twice.Choose().Shared);  // a repeated entry is one address
}

TEST(SourceAddressPoolChoiceTest, ARequestNeverOutranksAPlayer) {
    SourceAddressPool pool({A, B});
    pool.ConnectionStarted(A);
    const SourceAddressPool::Choice request = pool.Reserve();
    EXPECT_EQ(request.Address, B);
    EXPECT_FALSE(request.Shared);
    // Both held now: the one held by a request alone goes to the next player,
    // and is not called shared.
    const SourceAddressPool::Choice next = pool.Reserve();
    EXPECT_EQ(next.Address, B);
    EXPECT_FALSE(next.Shared);
    EXPECT_TRUE(pool.InUse(B));
    EXPECT_FALSE(pool.CarriesConnection(B));
    EXPECT_FALSE(pool.HasFree());
    pool.RequestEnded(B);
    pool.RequestEnded(B);
    EXPECT_TRUE(pool.HasFree());
    EXPECT_FALSE(pool.InUse(B));
    pool.RequestEnded(B);  // one end too many changes nothing
    pool.ConnectionStarted(B);
    EXPECT_TRUE(pool.Choose().Shared);
}

}  // namespace
}  // namespace relvane::testing
