// The address the relay names itself by without AdvertisedAddress: the host
// name's, unless that leads back to the machine itself.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AdvertisedAddressChoice.h"

namespace relvane {
namespace {

const std::string Fallback =
    ", the first address of this machine that is not loopback (AdvertisedAddress names another)";

struct ChoiceCase {
    std::string Name;
    std::optional<Ipv4Bytes> LookedUp;
    std::vector<Ipv4Bytes> Interfaces;
    std::optional<Ipv4Bytes> Expected;
    std::vector<std::string> Notes;
};

void PrintTo(const ChoiceCase& row, std::ostream* out) { *out << row.Name; }

class AdvertisedAddressChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AdvertisedAddressChoiceTest, NamesAnAddressPlayersCanReach) {
    const ChoiceCase& row = GetParam();
    const AdvertisedAddressChoice choice =
        AdvertisedAddressChoice::FromHostLookup("debian", row.LookedUp, row.Interfaces);
    EXPECT_EQ(choice.Address, row.Expected);
    EXPECT_EQ(choice.Notes, row.Notes);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, AdvertisedAddressChoiceTest,
    ::testing::Values(
        // The common case: the host name is the LAN address; nothing to say.
        ChoiceCase{"LanAddressStands", Ipv4Bytes{192, 168, 1, 20}, {{127, 0, 0, 1}, {192, 168, 1, 20}},
                   Ipv4Bytes{192, 168, 1, 20}, {}},
        // An address the interfaces do not list (NAT, a name of the admin's) stands too.
        ChoiceCase{"PublicAddressStands", Ipv4Bytes{203, 0, 113, 5}, {{127, 0, 0, 1}, {10, 0, 0, 2}},
                   Ipv4Bytes{203, 0, 113, 5}, {}},
        // Debian's /etc/hosts: the first interface that is not loopback, in
        // the system's order, not the lowest.
        ChoiceCase{"DebianLoopbackName",
                   Ipv4Bytes{127, 0, 1, 1},
                   {{127, 0, 0, 1}, {192, 168, 1, 20}, {10, 0, 0, 2}},
                   Ipv4Bytes{192, 168, 1, 20},
                   {"Host name debian gives the loopback address 127.0.1.1 : the relay names itself 192.168.1.20" +
                    Fallback}},
        // Every address of 127.0.0.0/8 is loopback, not only 127.0.0.1 and 127.0.1.1.
        ChoiceCase{"WholeLoopbackNetwork",
                   Ipv4Bytes{127, 255, 255, 254},
                   {{127, 0, 0, 1}, {127, 0, 1, 1}, {128, 0, 0, 1}},
                   Ipv4Bytes{128, 0, 0, 1},
                   {"Host name debian gives the loopback address 127.255.255.254 : the relay names itself 128.0.0.1" +
                    Fallback}},
        // A machine without a network: loopback is all there is.
        ChoiceCase{"OnlyLoopbackInterfaces", Ipv4Bytes{127, 0, 1, 1}, {{127, 0, 0, 1}}, Ipv4Bytes{127, 0, 1, 1}, {}},
        ChoiceCase{"NoInterfacesListed", Ipv4Bytes{127, 0, 1, 1}, {}, Ipv4Bytes{127, 0, 1, 1}, {}},
        // A failed lookup: an interface address is named, and the line says why.
        ChoiceCase{"FailedLookup",
                   std::nullopt,
                   {{127, 0, 0, 1}, {172, 16, 0, 9}},
                   Ipv4Bytes{172, 16, 0, 9},
                   {"Host name debian has no address : the relay names itself 172.16.0.9" + Fallback}},
        ChoiceCase{"FailedLookupWithoutNetwork", std::nullopt, {{127, 0, 0, 1}}, std::nullopt,
                   {"Can't get local IP-Address"}}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace relvane
