#include "family/ClientFamily.h"

#include <gtest/gtest.h>

#include "ipx/IpxTunnelHeader.h"
#include "protocol/GameDatagram.h"

namespace relvane {
namespace {

struct FamilyCase {
    const char* Name;
    uint16_t Code;
    SocketAddress Address;
    std::string Text;
    uint16_t Port;
    size_t Prefix;
    std::string ConnectionLine;
};

SocketAddress IpxAddress() {
    return IpxSocketAddress(IpxEnd{{0, 0, 0, 1}, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, 0x6590});
}

class ClientFamilyTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(ClientFamilyTest, NamesAddressesAndConnectionsAsTheLogDoes) {
    const FamilyCase& row = GetParam();
    const ClientFamily& family = ClientFamily::For(row.Code);
    EXPECT_EQ(family.Code(), row.Code == FamilyIpx ? FamilyIpx : FamilyIpv4);
    EXPECT_EQ(family.AddressText(row.Address), row.Text);
    EXPECT_EQ(family.PortOf(row.Address), row.Port);
    EXPECT_EQ(family.PrefixLength(), row.Prefix);
    EXPECT_EQ(family.NewConnectionLine(1234, 5678), row.ConnectionLine);
}

INSTANTIATE_TEST_SUITE_P(
    Families, ClientFamilyTest,
    ::testing::Values(
        FamilyCase{"Ipv4", FamilyIpv4, MakeIpv4Address({192, 168, 1, 9}, 27500), "192.168.1.9", 27500, 0,
                   "New TCP/IP Connection CLocal : 1234 SLocal : 5678"},
        // UDP clients of either IP family share one family object.
        FamilyCase{"Ipv6", FamilyIpv4, MakeIpv6Address({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}, 27500),
                   "2001:db8::7", 27500, 0, "New TCP/IP Connection CLocal : 1234 SLocal : 5678"},
        FamilyCase{"Ipx", FamilyIpx, IpxAddress(), FormatIpxAddress(IpxAddress()), 0x6590, IpxPrefixLength,
                   "New IPX Connection"},
        // Anything that is not IPX is served as IPv4.
        FamilyCase{"UnknownIsIpv4", 99, MakeIpv4Address({10, 0, 0, 1}, 1), "10.0.0.1", 1, 0,
                   "New TCP/IP Connection CLocal : 1234 SLocal : 5678"}),
    [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace relvane
