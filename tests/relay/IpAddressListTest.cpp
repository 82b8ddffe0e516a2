// A settings value listing IP addresses: its entries in order, blanks
// around each allowed, empty ones left out, and those that are not
// addresses kept aside as written.

#include "IpAddressList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace relvane::testing {
namespace {

struct ListCase {
    const char* Name;
    const char* Text;
    std::vector<SocketAddress> Addresses;
    std::vector<std::string> Unreadable;
};

SocketAddress V4(const Ipv4Bytes& address) { return MakeIpv4Address(address, 0); }

SocketAddress V6(const char* text, uint32_t scope = 0) { return MakeIpv6Address(*ParseIpv6(text), 0, scope); }

void PrintTo(const ListCase& testCase, std::ostream* out) { *out << testCase.Name; }

class IpAddressListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(IpAddressListTest, ParsesEachEntry) {
    const IpAddressList list = IpAddressList::Parse(GetParam().Text);
    EXPECT_EQ(list.Addresses, GetParam().Addresses);
    EXPECT_EQ(list.Unreadable, GetParam().Unreadable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IpAddressListTest,
    ::testing::Values(
        ListCase{"Empty", "", {}, {}},
        ListCase{"BlanksAndCommasOnly", " , ,, ", {}, {}},
        ListCase{"One", "192.0.2.7", {V4({192, 0, 2, 7})}, {}},
        ListCase{"SeveralInTheirOrderWithBlanks", " 192.0.2.7 ,10.0.0.1,  127.0.0.2 ",
                 {V4({192, 0, 2, 7}), V4({10, 0, 0, 1}), V4({127, 0, 0, 2})}, {}},
        // The conversion's answer for "not an address" is an address when written.
        ListCase{"AllOnesIsAnAddress", "255.255.255.255", {V4({255, 255, 255, 255})}, {}},
        ListCase{"NamesAndBadNumbersAreKeptAsideAsWritten", "gameserver.example, 192.0.2.7 ,10.0.0.300",
                 {V4({192, 0, 2, 7})}, {"gameserver.example", "10.0.0.300"}},
        ListCase{"Ipv6PlainAndInBrackets", "::1, [2001:db8::20]", {V6("::1"), V6("2001:db8::20")}, {}},
        ListCase{"BothFamiliesInTheirOrder", "2001:db8::20, 192.0.2.7, fd00::2",
                 {V6("2001:db8::20"), V4({192, 0, 2, 7}), V6("fd00::2")}, {}},
        ListCase{"ALinkLocalAddressKeepsItsScope", "fe80::1%2", {V6("fe80::1", 2)}, {}},
        // The relay writes an IPv4 host as IPv4 everywhere.
        ListCase{"AnIpv4MappedAddressIsItsIpv4Address", "::ffff:192.0.2.7", {V4({192, 0, 2, 7})}, {}},
        ListCase{"Ipv6TextsWithAPortOrBadGroupsAreKeptAside", "[::1]:26000, 2001:db8::g, 1:2:3:4:5:6:7:8:9, ::1",
                 {V6("::1")}, {"[::1]:26000", "2001:db8::g", "1:2:3:4:5:6:7:8:9"}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace relvane::testing
