// A settings value listing IPv4 addresses: its entries in order, blanks
// around each allowed, empty ones left out, and those that are not
// addresses kept aside as written.

#include "Ipv4AddressList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace relvane::testing {
namespace {

struct ListCase {
    const char* Name;
    const char* Text;
    std::vector<Ipv4Bytes> Addresses;
    std::vector<std::string> Unreadable;
};

void PrintTo(const ListCase& testCase, std::ostream* out) { *out << testCase.Name; }

class Ipv4AddressListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(Ipv4AddressListTest, ParsesEachEntry) {
    const Ipv4AddressList list = Ipv4AddressList::Parse(GetParam().Text);
    EXPECT_EQ(list.Addresses, GetParam().Addresses);
    EXPECT_EQ(list.Unreadable, GetParam().Unreadable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ipv4AddressListTest,
    ::testing::Values(
        ListCase{"Empty", "", {}, {}},
        ListCase{"BlanksAndCommasOnly", " , ,, ", {}, {}},
        ListCase{"One", "192.0.2.7", {{192, 0, 2, 7}}, {}},
        ListCase{"SeveralInTheirOrderWithBlanks", " 192.0.2.7 ,10.0.0.1,  127.0.0.2 ",
                 {{192, 0, 2, 7}, {10, 0, 0, 1}, {127, 0, 0, 2}}, {}},
        // The conversion's answer for "not an address" is an address when written.
        ListCase{"AllOnesIsAnAddress", "255.255.255.255", {{255, 255, 255, 255}}, {}},
        ListCase{"NamesAndBadNumbersAreKeptAsideAsWritten", "gameserver.example, 192.0.2.7 ,10.0.0.300",
                 {{192, 0, 2, 7}}, {"gameserver.example", "10.0.0.300"}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace relvane::testing
