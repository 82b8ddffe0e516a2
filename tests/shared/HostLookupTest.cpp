#include "PlatformSockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace relvane {
namespace {

constexpr Ipv6Bytes Loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr Ipv6Bytes Documentation{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

struct NumericRow {
    std::string Name;
    SocketAddress Expected;
};

// A numeric name is its own answer, whatever family is preferred: the
// resolver asks no name server for it, and this host needs no address of
// that family.
TEST(HostLookupTest, NumericNamesOfEitherFamilyGiveThemselves) {
    const std::vector<NumericRow> rows = {
        {"127.0.0.1", MakeIpv4Address({127, 0, 0, 1}, 0)},
        {"192.0.2.7", MakeIpv4Address({192, 0, 2, 7}, 0)},
        {"::1", MakeIpv6Address(Loopback6, 0)},
        {"2001:db8::1", MakeIpv6Address(Documentation, 0)},
        {"2001:DB8:0:0:0:0:0:1", MakeIpv6Address(Documentation, 0)},
    };
    for (const NumericRow& row : rows) {
        for (const uint16_t preferred : {FamilyIpv4, FamilyIpv6}) {
            SCOPED_TRACE(row.Name + (preferred == FamilyIpv4 ? ", IPv4 first" : ", IPv6 first"));
            const std::vector<SocketAddress> found = LookupHostAll(row.Name, preferred);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(FormatSocketAddress(found[0]), FormatSocketAddress(row.Expected));
            EXPECT_EQ(LookupHost(row.Name, preferred), row.Expected);
        }
    }
}

// The lookup the relay already makes stays as it was: IPv4 alone.
TEST(HostLookupTest, Ipv4LookupsStillGiveNoIpv6Address) {
    EXPECT_EQ(LookupHostIpv4("127.0.0.1"), (Ipv4Bytes{127, 0, 0, 1}));
    EXPECT_EQ(LookupHostIpv4("::1"), std::nullopt);
    EXPECT_TRUE(LookupHostIpv4All("2001:db8::1").empty());
}

// RFC 6761 keeps .invalid unresolvable everywhere.
TEST(HostLookupTest, NameThatDoesNotExistGivesNothing) {
    EXPECT_TRUE(LookupHostAll("relvane-test.invalid", FamilyIpv6).empty());
    EXPECT_EQ(LookupHost("relvane-test.invalid", FamilyIpv4), std::nullopt);
}

// Whatever this host's resolver answers for its own name, the preferred
// family's addresses lead and both orders hold the same addresses.
TEST(HostLookupTest, LocalhostListsThePreferredFamilyFirst) {
    const std::vector<SocketAddress> ipv4First = LookupHostAll("localhost", FamilyIpv4);
    const std::vector<SocketAddress> ipv6First = LookupHostAll("localhost", FamilyIpv6);
    ASSERT_FALSE(ipv4First.empty()) << "localhost has no address here";
    EXPECT_EQ(ipv4First.size(), ipv6First.size());
    for (const SocketAddress& address : ipv4First)
        EXPECT_NE(std::find(ipv6First.begin(), ipv6First.end(), address), ipv6First.end())
            << FormatSocketAddress(address);
    auto ledBy = [](const std::vector<SocketAddress>& addresses, uint16_t family) {
        const auto firstOther = std::find_if(addresses.begin(), addresses.end(),
                                             [family](const SocketAddress& a) { return a.Family() != family; });
        return std::none_of(firstOther, addresses.end(), [family](const SocketAddress& a) { return a.Family() == family; });
    };
    EXPECT_TRUE(ledBy(ipv4First, FamilyIpv4));
    EXPECT_TRUE(ledBy(ipv6First, FamilyIpv6));
}

}  // namespace
}  // namespace relvane
