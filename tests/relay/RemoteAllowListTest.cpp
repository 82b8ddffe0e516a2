// Who may use remote control, by the RemoteAllow setting: this machine when
// blank, addresses and ranges of either family as listed, anyone with "*",
// and nobody for entries that cannot be read.

#include <gtest/gtest.h>

#include "LoopbackPeer.h"
#include "protocol/RemoteAllowList.h"

namespace relvane::testing {
namespace {

// The source port 40000 is arbitrary, since allowing goes by address only. The texts given are
// valid, so the parsed optional is always set.
SocketAddress V4(const std::string& text) { return MakeIpv4Address(*ParseDottedQuad(text), 40000); }
// A scope id defaults to 0; the link-local cases pass their interface explicitly.
SocketAddress V6(const std::string& text, uint32_t scopeId = 0) {
    return MakeIpv6Address(*ParseIpv6(text), 40000, scopeId);
}

// As InterfaceAddresses() gives them: IPv4 first, loopback among them, and a
// link-local address on two interfaces, each with its scope id.
const std::vector<SocketAddress> OwnAddresses{V4("127.0.0.1"), V4("192.168.1.10"), V6("::1"), V6("2001:db8::10"),
                                              V6("fe80::10", 2), V6("fe80::10", 3)};

// Name labels the case, Text is the RemoteAllow setting, Source is the sender, and Allowed is the
// expected answer.
struct AllowCase {
    std::string Name;
    std::string Text;
    SocketAddress Source;
    bool Allowed;
};

// gtest uses this to print a failing case by name instead of dumping its bytes.
void PrintTo(const AllowCase& testCase, std::ostream* out) { *out << testCase.Name; }

class RemoteAllowListTest : public ::testing::TestWithParam<AllowCase> {};

TEST_P(RemoteAllowListTest, AllowsAsTheSettingSays) {
    // Blank settings expand to loopback plus OwnAddresses, so each case parses against the same
    // fixed list.
    const RemoteAllowList list = RemoteAllowList::Parse(GetParam().Text, OwnAddresses);
    // Only the address family and address decide; the port in Source plays no part.
    EXPECT_EQ(list.Allows(GetParam().Source), GetParam().Allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Ipv4, RemoteAllowListTest,
    ::testing::Values(AllowCase{"BlankAllowsLoopback", "", V4("127.0.0.1"), true},
                      AllowCase{"BlankAllowsAllOfLoopback", "  ", V4("127.1.2.3"), true},
                      AllowCase{"BlankAllowsOwnAddress", "", V4("192.168.1.10"), true},
                      AllowCase{"BlankRefusesNeighbour", "", V4("192.168.1.11"), false},
                      AllowCase{"BlankRefusesStranger", "", V4("203.0.113.9"), false},
                      AllowCase{"RangeAllowsInside", "192.168.1.0/24", V4("192.168.1.200"), true},
                      AllowCase{"RangeRefusesOutside", "192.168.1.0/24", V4("192.168.2.1"), false},
                      AllowCase{"ListedRangeRefusesLoopback", "192.168.1.0/24", V4("127.0.0.1"), false},
                      AllowCase{"RangeWithHostBits", "192.168.1.77/24", V4("192.168.1.1"), true},
                      AllowCase{"WholeSpace", "0.0.0.0/0", V4("203.0.113.9"), true},
                      AllowCase{"Address", "10.0.0.7", V4("10.0.0.7"), true},
                      AllowCase{"AddressRefusesNext", "10.0.0.7", V4("10.0.0.8"), false},
                      AllowCase{"SecondEntry", "10.0.0.7, 172.16.0.0/12", V4("172.31.255.255"), true},
                      AllowCase{"Anyone", "*", V4("203.0.113.9"), true},
                      AllowCase{"AnyoneBesideAddresses", "10.0.0.7,*", V4("203.0.113.9"), true},
                      AllowCase{"MalformedAllowNobody", "10.0.0.0/33, quake.example, 10.0.0.1/, 10.0.0/8, 10.0.0.1/8x",
                                V4("10.0.0.1"), false}),
    [](const auto& info) { return info.param.Name; });

// Here, a blank setting allows the own link-local address from any interface, since scope 7 is
// neither 2 nor 3. A listed link-local entry without a scope matches a source on scope 3. Ranges
// are checked at /0, /32, /64 and /128 edges. A whole-space entry of one family never admits the
// other. Brackets around an address are accepted.
INSTANTIATE_TEST_SUITE_P(
    Ipv6, RemoteAllowListTest,
    ::testing::Values(AllowCase{"BlankAllowsLoopback", "", V6("::1"), true},
                      AllowCase{"BlankAllowsOwnAddress", "", V6("2001:db8::10"), true},
                      AllowCase{"BlankAllowsOwnLinkLocalOnAnyInterface", "", V6("fe80::10", 7), true},
                      AllowCase{"BlankRefusesNeighbour", "", V6("2001:db8::11"), false},
                      AllowCase{"BlankRefusesStranger", "", V6("2001:db8:ffff::1"), false},
                      AllowCase{"Address", "2001:db8::7", V6("2001:db8::7"), true},
                      AllowCase{"AddressRefusesNext", "2001:db8::7", V6("2001:db8::8"), false},
                      AllowCase{"BracketedAddress", "[::1]", V6("::1"), true},
                      AllowCase{"LinkLocalAddress", "fe80::1", V6("fe80::1", 3), true},
                      AllowCase{"RangeAllowsInside", "2001:db8::/32", V6("2001:db8:abcd::1"), true},
                      AllowCase{"RangeAllowsLastInside", "2001:db8::/32", V6("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"), true},
                      AllowCase{"RangeRefusesOutside", "2001:db8::/32", V6("2001:db9::1"), false},
                      AllowCase{"Prefix64AllowsInside", "2001:db8:0:5::/64", V6("2001:db8:0:5:ffff::1"), true},
                      AllowCase{"Prefix64RefusesNextNetwork", "2001:db8:0:5::/64", V6("2001:db8:0:6::1"), false},
                      AllowCase{"Prefix128AllowsItsAddress", "2001:db8::5/128", V6("2001:db8::5"), true},
                      AllowCase{"Prefix128RefusesNext", "2001:db8::5/128", V6("2001:db8::4"), false},
                      AllowCase{"WholeSpace", "::/0", V6("2001:db8::1"), true},
                      AllowCase{"Ipv4WholeSpaceRefusesIpv6", "0.0.0.0/0", V6("2001:db8::1"), false},
                      AllowCase{"Ipv6WholeSpaceRefusesIpv4", "::/0", V4("10.0.0.1"), false},
                      AllowCase{"BesideIpv4Entries", "10.0.0.0/8, 2001:db8::/32", V6("2001:db8::1"), true},
                      AllowCase{"Anyone", "*", V6("2001:db8::1"), true},
                      AllowCase{"MalformedAllowNobody", "::1/129, 2001:db8::g, [::1, ::1]", V6("::1"), false}),
    [](const auto& info) { return info.param.Name; });

// A dual-stack socket may report an IPv4 client as ::ffff:a.b.c.d; it is
// the IPv4 client all the same, allowed and refused by the IPv4 entries.
INSTANTIATE_TEST_SUITE_P(
    Ipv4Mapped, RemoteAllowListTest,
    ::testing::Values(AllowCase{"BlankAllowsLoopback", "", V6("::ffff:127.0.0.1"), true},
                      AllowCase{"BlankAllowsOwnAddress", "", V6("::ffff:192.168.1.10"), true},
                      AllowCase{"BlankRefusesStranger", "", V6("::ffff:203.0.113.9"), false},
                      AllowCase{"Ipv4RangeAllows", "192.168.1.0/24", V6("::ffff:192.168.1.200"), true},
                      AllowCase{"Ipv4RangeRefuses", "192.168.1.0/24", V6("::ffff:192.168.2.1"), false},
                      AllowCase{"Ipv6WholeSpaceRefuses", "::/0", V6("::ffff:10.0.0.1"), false},
                      AllowCase{"MappedEntryAllowsPlainIpv4", "::ffff:10.0.0.0/104", V4("10.1.2.3"), true},
                      AllowCase{"MappedEntryAllowsMapped", "::ffff:10.0.0.7", V6("::ffff:10.0.0.7"), true}),
    [](const auto& info) { return info.param.Name; });

TEST(RemoteAllowListEntriesTest, MalformedEntriesAreKeptAsideAndTheRestCounts) {
    const RemoteAllowList list =
        RemoteAllowList::Parse("10.0.0.0/33, quake.example,,10.0.0.1/, 10.0.0.2 ,1.2.3.4/8x, **", OwnAddresses);
    EXPECT_EQ(list.Unreadable(),
              (std::vector<std::string>{"10.0.0.0/33", "quake.example", "10.0.0.1/", "1.2.3.4/8x", "**"}));
    EXPECT_TRUE(list.Allows(MakeIpv4Address({10, 0, 0, 2}, 1)));
    EXPECT_FALSE(list.Allows(MakeIpv4Address({127, 0, 0, 1}, 1)));
}

// Brackets alone are readable. A zone suffix, a port after brackets, a non-hex digit, a bad prefix
// and nine groups each make an entry unreadable. ::1 is refused because the setting is not blank.
TEST(RemoteAllowListEntriesTest, MalformedIpv6EntriesAreKeptAsideAndTheRestCounts) {
    const RemoteAllowList list = RemoteAllowList::Parse(
        "::1/129, 2001:db8::g, [2001:db8::2], fe80::1%eth0, [::1]:26000, 2001:db8::/3x, 1:2:3:4:5:6:7:8:9", OwnAddresses);
    EXPECT_EQ(list.Unreadable(), (std::vector<std::string>{"::1/129", "2001:db8::g", "fe80::1%eth0", "[::1]:26000",
                                                           "2001:db8::/3x", "1:2:3:4:5:6:7:8:9"}));
    EXPECT_TRUE(list.Allows(V6("2001:db8::2")));
    EXPECT_FALSE(list.Allows(V6("::1")));
}

// An IPX source has no address to match: neither the blank default nor an IPv4 whole space admits
// it. Only "*" does.
TEST(RemoteAllowListEntriesTest, AnIpxSourceIsAllowedByAnyoneAlone) {
    SocketAddress ipx;
    ipx.SetFamily(FamilyIpx);
    EXPECT_FALSE(RemoteAllowList::Parse("", OwnAddresses).Allows(ipx));
    EXPECT_FALSE(RemoteAllowList::Parse("0.0.0.0/0", OwnAddresses).Allows(ipx));
    EXPECT_TRUE(RemoteAllowList::Parse("*", OwnAddresses).Allows(ipx));
}

// Name labels the case, Text is the RemoteAllow setting, and Line is the exact start-up line
// expected.
struct LineCase {
    std::string Name;
    std::string Text;
    std::string Line;
};

void PrintTo(const LineCase& testCase, std::ostream* out) { *out << testCase.Name; }

class RemoteAllowListLineTest : public ::testing::TestWithParam<LineCase> {};

// OwnAddresses is passed so the blank case can list this machine's addresses.
TEST_P(RemoteAllowListLineTest, SaysWhoMayInOneLine) {
    EXPECT_EQ(RemoteAllowList::Parse(GetParam().Text, OwnAddresses).AccessLine(), GetParam().Line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteAllowListLineTest,
    ::testing::Values(
        // Each family's loopback range, then its own addresses, each once.
        LineCase{"Blank", "",
                 "Remote control allowed from this machine only: 127.0.0.0/8, 192.168.1.10, ::1, 2001:db8::10, fe80::10 "
                 "(RemoteAllow names others)"},
        LineCase{"Listed", "192.168.1.0/24, 10.0.0.7", "Remote control allowed from 192.168.1.0/24, 10.0.0.7 (RemoteAllow)"},
        LineCase{"ListedIpv6", "2001:db8::/32, [::1], 10.0.0.7, 2001:DB8::1:0:0:1/128",
                 "Remote control allowed from 2001:db8::/32, ::1, 10.0.0.7, 2001:db8::1:0:0:1 (RemoteAllow)"},
        LineCase{"Anyone", "*", "Remote control allowed from anyone (RemoteAllow=*)"},
        LineCase{"Nobody", "quake.example",
                 "Remote control allowed from nobody: RemoteAllow names no address or range that can be read"}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace relvane::testing
