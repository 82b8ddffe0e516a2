// How the source-address pool chooses: free addresses first, then those
// held by unanswered requests alone, then those that carry the fewest
// connections; each family's addresses apart from the other's.

#include "sockets/SourceAddressPool.h"

#include <gtest/gtest.h>

#include <string>

namespace relvane::testing {
namespace {

// --- How the pool chooses, in either family ------------------------------------------

// Three addresses of one family, and the pool's answer when it has none of it.
struct FamilyCase {
    const char* Name;
    uint16_t Family;
    SocketAddress A, B, C;
    SocketAddress Any;
};

void PrintTo(const FamilyCase& testCase, std::ostream* out) { *out << testCase.Name; }

SocketAddress V6(uint8_t last, uint32_t scope = 0) {
    return MakeIpv6Address({0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last}, 0, scope);
}

const FamilyCase Ipv4Case{"Ipv4", FamilyIpv4, MakeIpv4Address({127, 0, 0, 2}, 0), MakeIpv4Address({127, 0, 0, 3}, 0),
                          MakeIpv4Address({127, 0, 0, 4}, 0), MakeIpv4Address({0, 0, 0, 0}, 0)};
const FamilyCase Ipv6Case{"Ipv6", FamilyIpv6, V6(2), V6(3), V6(4), MakeIpv6Address({}, 0)};

class SourceAddressPoolChoiceTest : public ::testing::TestWithParam<FamilyCase> {
protected:
    uint16_t Family() const { return GetParam().Family; }
    const SocketAddress& A() const { return GetParam().A; }
    const SocketAddress& B() const { return GetParam().B; }
    const SocketAddress& C() const { return GetParam().C; }
};

TEST_P(SourceAddressPoolChoiceTest, FreeAddressFreedLongestAgoFirstThenFewestConnections) {
    SourceAddressPool pool({A(), B(), C()});
    EXPECT_EQ(pool.Choose(Family()).Address, A());  // none used yet: list order
    pool.ConnectionStarted(A());
    pool.ConnectionStarted(B());
    pool.ConnectionStarted(C());
    const SourceAddressPool::Choice shared = pool.Choose(Family());
    EXPECT_TRUE(shared.Shared);
    EXPECT_EQ(shared.Address, A());  // all in use, one each: list order
    pool.ConnectionStarted(A());
    EXPECT_EQ(pool.Choose(Family()).Address, B());  // fewest connections
    pool.ConnectionEnded(C());
    pool.ConnectionEnded(B());
    EXPECT_FALSE(pool.Choose(Family()).Shared);
    EXPECT_EQ(pool.Choose(Family()).Address, C());  // freed before B
    pool.ConnectionStarted(C());
    EXPECT_EQ(pool.Choose(Family()).Address, B());
    pool.ConnectionEnded(A());
    EXPECT_EQ(pool.Choose(Family()).Address, B());  // A still has one
}

TEST_P(SourceAddressPoolChoiceTest, EmptyPoolMeansAnyAddressOfTheFamilyAndOthersAreIgnored) {
    SourceAddressPool pool;
    EXPECT_EQ(pool.Choose(Family()).Address, GetParam().Any);
    EXPECT_EQ(pool.Reserve(Family()).Address, GetParam().Any);
    EXPECT_FALSE(pool.Choose(Family()).Shared);
    pool.ConnectionStarted(A());  // not in the pool: nothing to count
    EXPECT_FALSE(pool.Choose(Family()).Shared);
    EXPECT_FALSE(pool.InUse(A()));
    SourceAddressPool twice({A(), A()});
    twice.ConnectionStarted(A());
    EXPECT_TRUE(twice.Choose(Family()).Shared);  // a repeated entry is one address
}

TEST_P(SourceAddressPoolChoiceTest, ARequestNeverOutranksAPlayer) {
    SourceAddressPool pool({A(), B()});
    pool.ConnectionStarted(A());
    const SourceAddressPool::Choice request = pool.Reserve(Family());
    EXPECT_EQ(request.Address, B());
    EXPECT_FALSE(request.Shared);
    // Both held now: the one held by a request alone goes to the next player,
    // and is not called shared.
    const SourceAddressPool::Choice next = pool.Reserve(Family());
    EXPECT_EQ(next.Address, B());
    EXPECT_FALSE(next.Shared);
    EXPECT_TRUE(pool.InUse(B()));
    EXPECT_FALSE(pool.CarriesConnection(B()));
    EXPECT_FALSE(pool.HasFree(Family()));
    pool.RequestEnded(B());
    pool.RequestEnded(B());
    EXPECT_TRUE(pool.HasFree(Family()));
    EXPECT_FALSE(pool.InUse(B()));
    pool.RequestEnded(B());  // one end too many changes nothing
    pool.ConnectionStarted(B());
    EXPECT_TRUE(pool.Choose(Family()).Shared);
}

TEST_P(SourceAddressPoolChoiceTest, ASocketsLocalAddressCountsForItsHostWhateverItsPort) {
    SourceAddressPool pool({A(), B()});
    SocketAddress bound = A();
    bound.SetPort(27001);  // as the server-side socket reports it
    pool.ConnectionStarted(bound);
    EXPECT_TRUE(pool.CarriesConnection(A()));
    EXPECT_EQ(pool.Choose(Family()).Address, B());
    SocketAddress otherPort = A();
    otherPort.SetPort(27002);
    pool.ConnectionEnded(otherPort);
    EXPECT_FALSE(pool.InUse(A()));
    // The pool answers with its host records, port 0.
    EXPECT_EQ(pool.Choose(Family()).Address.Port(), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, SourceAddressPoolChoiceTest, ::testing::Values(Ipv4Case, Ipv6Case),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.Name); });

// --- Both families in one pool --------------------------------------------------------

// What each family's choice is after some of the pool's addresses were taken.
struct MixedCase {
    const char* Name;
    std::vector<SocketAddress> Listed;
    std::vector<SocketAddress> Connected;  // live connections started, in order
    SocketAddress ChosenIpv4;
    bool SharedIpv4;
    SocketAddress ChosenIpv6;
    bool SharedIpv6;
};

void PrintTo(const MixedCase& testCase, std::ostream* out) { *out << testCase.Name; }

class SourceAddressPoolFamiliesTest : public ::testing::TestWithParam<MixedCase> {};

TEST_P(SourceAddressPoolFamiliesTest, EachFamilyChoosesAmongItsOwnAddresses) {
    const MixedCase& c = GetParam();
    SourceAddressPool pool(c.Listed);
    for (const SocketAddress& address : c.Connected) pool.ConnectionStarted(address);
    const SourceAddressPool::Choice ipv4 = pool.Choose(FamilyIpv4);
    const SourceAddressPool::Choice ipv6 = pool.Choose(FamilyIpv6);
    EXPECT_EQ(ipv4.Address, c.ChosenIpv4);
    EXPECT_EQ(ipv4.Shared, c.SharedIpv4);
    EXPECT_EQ(ipv6.Address, c.ChosenIpv6);
    EXPECT_EQ(ipv6.Shared, c.SharedIpv6);
    EXPECT_EQ(pool.HasFree(FamilyIpv4), c.ChosenIpv4.Ipv4() != Ipv4Bytes{} && !c.SharedIpv4);
    EXPECT_EQ(pool.HasFree(FamilyIpv6), c.ChosenIpv6.Ipv6() != Ipv6Bytes{} && !c.SharedIpv6);
}

const SocketAddress Four2 = MakeIpv4Address({127, 0, 0, 2}, 0), Four3 = MakeIpv4Address({127, 0, 0, 3}, 0);
const SocketAddress AnyFour = MakeIpv4Address({0, 0, 0, 0}, 0), AnySix = MakeIpv6Address({}, 0);
const SocketAddress LinkLocal = MakeIpv6Address({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 2);

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceAddressPoolFamiliesTest,
    ::testing::Values(
        MixedCase{"Ipv4OnlyLeavesIpv6ToAnyAddress", {Four2}, {}, Four2, false, AnySix, false},
        MixedCase{"Ipv6OnlyLeavesIpv4ToAnyAddress", {V6(2)}, {}, AnyFour, false, V6(2), false},
        MixedCase{"FirstOfEachFamilyInListOrder", {V6(2), Four2, V6(3), Four3}, {}, Four2, false, V6(2), false},
        MixedCase{"AnIpv4PlayerLeavesTheIpv6AddressesFree", {Four2, V6(2)}, {Four2}, Four2, true, V6(2), false},
        MixedCase{"AnIpv6PlayerMovesOnlyTheIpv6Choice", {Four2, Four3, V6(2), V6(3)}, {V6(2)}, Four2, false, V6(3),
                  false},
        MixedCase{"ALinkLocalAddressIsKeptWithItsScope", {LinkLocal}, {LinkLocal}, AnyFour, false, LinkLocal, true},
        MixedCase{"TheSameLinkLocalAddressOfAnotherScopeIsAnother",
                  {LinkLocal},
                  {MakeIpv6Address(LinkLocal.Ipv6(), 0, 3)},
                  AnyFour,
                  false,
                  LinkLocal,
                  false}),
    [](const ::testing::TestParamInfo<MixedCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace relvane::testing
