// Who may use remote control, by the RemoteAllow setting: this machine when
// blank, addresses and ranges as listed, anyone with "*", and nobody for
// entries that cannot be read.

#include <gtest/gtest.h>

#include "LoopbackPeer.h"
#include "protocol/RemoteAllowList.h"

namespace relvane::testing {
namespace {

const std::vector<Ipv4Bytes> OwnAddresses{{127, 0, 0, 1}, {192, 168, 1, 10}};

struct AllowCase {
    std::string Name;
    std::string Text;
    Ipv4Bytes Source;
    bool Allowed;
};

void PrintTo(const AllowCase& testCase, std::ostream* out) { *out << testCase.Name; }

class RemoteAllowListTest : public ::testing::TestWithParam<AllowCase> {};

TEST_P(RemoteAllowListTest, AllowsAsTheSettingSays) {
    const RemoteAllowList list = RemoteAllowList::Parse(GetParam().Text, OwnAddresses);
    EXPECT_EQ(list.Allows(MakeIpv4Address(GetParam().Source, 40000)), GetParam().Allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteAllowListTest,
    ::testing::Values(AllowCase{"BlankAllowsLoopback", "", {127, 0, 0, 1}, true},
                      AllowCase{"BlankAllowsAllOfLoopback", "  ", {127, 1, 2, 3}, true},
                      AllowCase{"BlankAllowsOwnAddress", "", {192, 168, 1, 10}, true},
                      AllowCase{"BlankRefusesNeighbour", "", {192, 168, 1, 11}, false},
                      AllowCase{"BlankRefusesStranger", "", {203, 0, 113, 9}, false},
                      AllowCase{"RangeAllowsInside", "192.168.1.0/24", {192, 168, 1, 200}, true},
                      AllowCase{"RangeRefusesOutside", "192.168.1.0/24", {192, 168, 2, 1}, false},
                      AllowCase{"ListedRangeRefusesLoopback", "192.168.1.0/24", {127, 0, 0, 1}, false},
                      AllowCase{"RangeWithHostBits", "192.168.1.77/24", {192, 168, 1, 1}, true},
                      AllowCase{"WholeSpace", "0.0.0.0/0", {203, 0, 113, 9}, true},
                      AllowCase{"Address", "10.0.0.7", {10, 0, 0, 7}, true},
                      AllowCase{"AddressRefusesNext", "10.0.0.7", {10, 0, 0, 8}, false},
                      AllowCase{"SecondEntry", "10.0.0.7, 172.16.0.0/12", {172, 31, 255, 255}, true},
                      AllowCase{"Anyone", "*", {203, 0, 113, 9}, true},
                      AllowCase{"AnyoneBesideAddresses", "10.0.0.7,*", {203, 0, 113, 9}, true},
                      AllowCase{"MalformedAllowNobody", "10.0.0.0/33, quake.example, 10.0.0.1/, 10.0.0/8, 10.0.0.1/8x",
                                {10, 0, 0, 1}, false}),
    [](const auto& info) { return info.param.Name; });

TEST(RemoteAllowListEntriesTest, MalformedEntriesAreKeptAsideAndTheRestCounts) {
    const RemoteAllowList list =
        RemoteAllowList::Parse("10.0.0.0/33, quake.example,,10.0.0.1/, 10.0.0.2 ,1.2.3.4/8x, **", OwnAddresses);
    EXPECT_EQ(list.Unreadable(),
              (std::vector<std::string>{"10.0.0.0/33", "quake.example", "10.0.0.1/", "1.2.3.4/8x", "**"}));
    EXPECT_TRUE(list.Allows(MakeIpv4Address({10, 0, 0, 2}, 1)));
    EXPECT_FALSE(list.Allows(MakeIpv4Address({127, 0, 0, 1}, 1)));
}

TEST(RemoteAllowListEntriesTest, AnIpxSourceIsAllowedByAnyoneAlone) {
    SocketAddress ipx;
    ipx.SetFamily(FamilyIpx);
    EXPECT_FALSE(RemoteAllowList::Parse("", OwnAddresses).Allows(ipx));
    EXPECT_FALSE(RemoteAllowList::Parse("0.0.0.0/0", OwnAddresses).Allows(ipx));
    EXPECT_TRUE(RemoteAllowList::Parse("*", OwnAddresses).Allows(ipx));
}

struct LineCase {
    std::string Name;
    std::string Text;
    std::string Line;
};

void PrintTo(const LineCase& testCase, std::ostream* out) { *out << testCase.Name; }

class RemoteAllowListLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(RemoteAllowListLineTest, SaysWhoMayInOneLine) {
    EXPECT_EQ(RemoteAllowList::Parse(GetParam().Text, OwnAddresses).AccessLine(), GetParam().Line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteAllowListLineTest,
    ::testing::Values(
        LineCase{"Blank", "",
                 "Remote control allowed from this machine only: 127.0.0.0/8, 192.168.1.10 (RemoteAllow names others)"},
        LineCase{"Listed", "192.168.1.0/24, 10.0.0.7", "Remote control allowed from 192.168.1.0/24, 10.0.0.7 (RemoteAllow)"},
        LineCase{"Anyone", "*", "Remote control allowed from anyone (RemoteAllow=*)"},
        LineCase{"Nobody", "quake.example",
                 "Remote control allowed from nobody: RemoteAllow names no address or range that can be read"}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace relvane::testing
