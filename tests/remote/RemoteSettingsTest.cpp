// The remote client's settings file and the relay address built from it.

#include <gtest/gtest.h>

#include "PlatformSockets.h"
#include "RemoteSettings.h"

namespace relvane::testing {
namespace {

struct SettingsCase {
    std::string Name;
    std::string Ini;
    uint16_t RemotePort;
    uint16_t ProxyPort;
    std::string ProxyHost;
    std::string RemoteHost;
    std::string ProxyAddressText;
};

class RemoteSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(RemoteSettingsTest, ReadsKeysWithTheirDefaults) {
    const SettingsCase& row = GetParam();
    const remote::RemoteSettings settings = remote::RemoteSettings::Read(IniSettings::Parse(row.Ini));
    EXPECT_EQ(settings.RemotePort, row.RemotePort);
    EXPECT_EQ(settings.ProxyPort, row.ProxyPort);
    EXPECT_EQ(settings.ProxyHost, row.ProxyHost);
    EXPECT_EQ(settings.RemoteHost, row.RemoteHost);
    EXPECT_EQ(FormatDottedQuad(settings.ProxyAddress.Ipv4()), row.ProxyAddressText);
    EXPECT_EQ(settings.ProxyAddress.Port(), row.ProxyPort);
    // The family is the request's to set.
    EXPECT_EQ(settings.ProxyAddress.Family(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RemoteSettingsTest,
    ::testing::Values(
        SettingsCase{"Empty", "", 26000, 26000, "127.0.0.1", "", "127.0.0.1"},
        SettingsCase{"OtherSection", "[Relay]\nProxyPort=1\nProxyHost=10.0.0.1\n", 26000, 26000, "127.0.0.1", "",
                     "127.0.0.1"},
        SettingsCase{"HexProxyPort", "[Proxy]\nProxyPort=0x6590\n", 26000, 26000, "127.0.0.1", "", "127.0.0.1"},
        SettingsCase{"RemotePortLow16Bits", "[Proxy]\nRemotePort=70000\n", 4464, 26000, "127.0.0.1", "", "127.0.0.1"},
        SettingsCase{"UnreadablePort", "[Proxy]\nProxyPort=27500x\n", 26000, 26000, "127.0.0.1", "", "127.0.0.1"},
        SettingsCase{"AllKeysAnyCase", "[proxy]\nremoteport=27001\nPROXYPORT=27500\nproxyhost=10.1.2.3\nRemoteHost=quake.example.com\n",
                     27001, 27500, "10.1.2.3", "quake.example.com", "10.1.2.3"},
        // No name lookup: inet_addr's failure value.
        SettingsCase{"ProxyHostName", "[Proxy]\nProxyHost=relay.example\n", 26000, 26000, "relay.example", "",
                     "255.255.255.255"}),
    [](const auto& info) { return info.param.Name; });

// A ProxyHost that is no IPv4 address is looked up for IPv6 alone: an IPv6
// address gives itself, family and all, which the request sends over IPv6.
struct Ipv6HostCase {
    std::string Name;
    std::string ProxyHost;
    std::string ProxyAddressText;  // FormatSocketAddress
    uint16_t Family;
};

void PrintTo(const Ipv6HostCase& row, std::ostream* out) { *out << row.Name; }

class RemoteSettingsIpv6Test : public ::testing::TestWithParam<Ipv6HostCase> {};

TEST_P(RemoteSettingsIpv6Test, ReadsTheRelaysIpv6Address) {
    const Ipv6HostCase& row = GetParam();
    const remote::RemoteSettings settings =
        remote::RemoteSettings::Read(IniSettings::Parse("[Proxy]\nProxyPort=27500\nProxyHost=" + row.ProxyHost + "\n"));
    EXPECT_EQ(settings.ProxyHost, row.ProxyHost);
    EXPECT_EQ(settings.ProxyAddress.Family(), row.Family);
    if (row.Family == FamilyIpv6) EXPECT_EQ(FormatSocketAddress(settings.ProxyAddress), row.ProxyAddressText);
    else EXPECT_EQ(FormatDottedQuad(settings.ProxyAddress.Ipv4()), row.ProxyAddressText);
    EXPECT_EQ(settings.ProxyAddress.Port(), 27500);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, RemoteSettingsIpv6Test,
    ::testing::Values(Ipv6HostCase{"Loopback", "::1", "[::1]:27500", FamilyIpv6},
                      Ipv6HostCase{"Bracketed", "[::1]", "[::1]:27500", FamilyIpv6},
                      Ipv6HostCase{"Documentation", "2001:DB8::5", "[2001:db8::5]:27500", FamilyIpv6},
                      Ipv6HostCase{"LinkLocalWithScope", "[fe80::1%3]", "[fe80::1%3]:27500", FamilyIpv6},
                      // Still no lookup for IPv4: brackets make no IPv4 address, nor does a port.
                      Ipv6HostCase{"BracketedIpv4", "[127.0.0.1]", "255.255.255.255", 0},
                      Ipv6HostCase{"Ipv6WithPort", "[::1]:26000", "255.255.255.255", 0},
                      Ipv6HostCase{"Unparsable", "2001:db8::g", "255.255.255.255", 0}),
    [](const auto& info) { return info.param.Name; });

// A name never gives an IPv4 address: localhost gives its IPv6 address where
// this machine's resolver has one, and inet_addr's failure value otherwise.
TEST(RemoteSettingsNameTest, ANameIsLookedUpForIpv6Alone) {
    const remote::RemoteSettings settings = remote::RemoteSettings::Read(IniSettings::Parse("[Proxy]\nProxyHost=localhost\n"));
    std::optional<SocketAddress> ipv6;
    for (const SocketAddress& found : LookupHostAll("localhost", FamilyIpv6))
        if (found.Family() == FamilyIpv6 && !ipv6) ipv6 = found;
    if (ipv6) {
        EXPECT_EQ(settings.ProxyAddress.Family(), FamilyIpv6);
        EXPECT_EQ(settings.ProxyAddress.Ipv6(), ipv6->Ipv6());
    } else {
        EXPECT_EQ(settings.ProxyAddress.Family(), 0);
        EXPECT_EQ(FormatDottedQuad(settings.ProxyAddress.Ipv4()), "255.255.255.255");
    }
    EXPECT_EQ(settings.ProxyAddress.Port(), 26000);
}

TEST(RemoteSettingsFileTest, MissingFileGivesEveryDefault) {
    const remote::RemoteSettings settings = remote::RemoteSettings::Load("/nonexistent/relvanerc.ini");
    EXPECT_EQ(settings.RemotePort, 26000);
    EXPECT_EQ(settings.ProxyAddress.Port(), 26000);
    EXPECT_EQ(FormatDottedQuad(settings.ProxyAddress.Ipv4()), "127.0.0.1");
    EXPECT_EQ(settings.RemoteHost, "");
}

}  // namespace
}  // namespace relvane::testing
