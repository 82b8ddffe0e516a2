#include "SocketAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace relvane {
namespace {

SocketAddress IpxAddress(std::array<uint8_t, 4> network, std::array<uint8_t, 6> node, uint16_t socketNumber) {
    SocketAddress address;
    address.SetFamily(FamilyIpx);
    std::copy(network.begin(), network.end(), address.Bytes.begin() + 2);
    std::copy(node.begin(), node.end(), address.Bytes.begin() + 6);
    address.SetIpxSocketNumber(socketNumber);
    return address;
}

// 2001:db8::/32 is the documentation prefix.
constexpr Ipv6Bytes Documentation{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
constexpr Ipv6Bytes Loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr Ipv6Bytes LinkLocal{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
constexpr Ipv6Bytes Mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};

Ipv6Bytes Groups(std::array<uint16_t, 8> groups) {
    Ipv6Bytes address{};
    for (size_t i = 0; i < groups.size(); ++i) {
        address[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
        address[2 * i + 1] = static_cast<uint8_t>(groups[i] & 0xFF);
    }
    return address;
}

TEST(SocketAddressTest, FormatIpxAddressWritesUppercaseZeroPaddedHex) {
    EXPECT_EQ(FormatIpxAddress(IpxAddress({0, 0, 0, 0x2A}, {0, 0, 0xC0, 0xA8, 0x01, 0x0F}, 0)), "0000002A:0000C0A8010F");
    EXPECT_EQ(FormatIpxAddress(IpxAddress({0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}, 26000)), "00000000:000000000001");
}

TEST(SocketAddressTest, Ipv4FieldsUseNetworkOrderAndLittleEndianFamily) {
    const SocketAddress address = MakeIpv4Address({10, 1, 2, 3}, 26001);
    EXPECT_EQ(address.Bytes[0], 2);
    EXPECT_EQ(address.Bytes[1], 0);
    EXPECT_EQ(address.Bytes[2], 0x65);
    EXPECT_EQ(address.Bytes[3], 0x91);
    EXPECT_EQ((std::vector<uint8_t>(address.Bytes.begin() + 4, address.Bytes.begin() + 8)),
              (std::vector<uint8_t>{10, 1, 2, 3}));
    // The rest is zero, so that equality and hashing of the whole record
    // compare the address and port alone.
    for (size_t i = 8; i < address.Bytes.size(); ++i) EXPECT_EQ(address.Bytes[i], 0) << "byte " << i;
    EXPECT_EQ(address.Port(), 26001);
    EXPECT_EQ(FormatDottedQuad(address.Ipv4()), "10.1.2.3");
}

TEST(SocketAddressTest, Ipv6FieldsUseNetworkOrderAndLittleEndianFamily) {
    const SocketAddress address = MakeIpv6Address(Documentation, 26001, 0x01020304);
    EXPECT_EQ(address.Family(), FamilyIpv6);
    EXPECT_EQ(address.Bytes[0], 23);
    EXPECT_EQ(address.Bytes[1], 0);
    EXPECT_EQ(address.Bytes[2], 0x65);
    EXPECT_EQ(address.Bytes[3], 0x91);
    EXPECT_EQ((std::vector<uint8_t>(address.Bytes.begin() + 4, address.Bytes.begin() + 8)),
              (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ((std::vector<uint8_t>(address.Bytes.begin() + 8, address.Bytes.end())),
              (std::vector<uint8_t>(Documentation.begin(), Documentation.end())));
    EXPECT_EQ(address.Port(), 26001);
    EXPECT_EQ(address.ScopeId(), 0x01020304u);
    EXPECT_EQ(address.Ipv6(), Documentation);
}

TEST(SocketAddressTest, EqualityCoversTheWholeIpv6AddressScopeAndPort) {
    const SocketAddress address = MakeIpv6Address(Documentation, 26000, 2);
    for (size_t i = 0; i < address.Bytes.size(); ++i) {
        SCOPED_TRACE(i);
        SocketAddress other = address;
        other.Bytes[i] ^= 0x01;
        EXPECT_NE(other, address);
    }
    EXPECT_EQ(MakeIpv6Address(Documentation, 26000, 2), address);
}

TEST(SocketAddressTest, MappedAddressesTurnIntoPlainIpv4AndBack) {
    const SocketAddress mapped = MakeIpv6Address(Mapped, 27500);
    EXPECT_TRUE(IsIpv4Mapped(mapped));
    EXPECT_EQ(UnmapIpv4(mapped), MakeIpv4Address({10, 0, 0, 1}, 27500));
    EXPECT_EQ(MapIpv4(MakeIpv4Address({10, 0, 0, 1}, 27500)), mapped);
    // Anything else passes unchanged: a real IPv6 host, an IPv4 record to
    // unmap, an IPv6 or IPX record to map.
    const SocketAddress ipx = IpxAddress({0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}, 26000);
    const SocketAddress ipv4 = MakeIpv4Address({10, 0, 0, 1}, 27500);
    const SocketAddress ipv6 = MakeIpv6Address(Documentation, 27500);
    // ::ffff:0:0/96 only: one bit off the prefix is a different address.
    Ipv6Bytes nearlyMapped = Mapped;
    nearlyMapped[10] = 0xfe;
    const SocketAddress notMapped = MakeIpv6Address(nearlyMapped, 27500);
    EXPECT_FALSE(IsIpv4Mapped(notMapped));
    EXPECT_FALSE(IsIpv4Mapped(ipv4));
    for (const SocketAddress& unchanged : {ipv6, notMapped, ipv4, ipx}) EXPECT_EQ(UnmapIpv4(unchanged), unchanged);
    for (const SocketAddress& unchanged : {ipv6, notMapped, ipx}) EXPECT_EQ(MapIpv4(unchanged), unchanged);
}

struct Ipv6TextRow {
    Ipv6Bytes Address;
    std::string Text;
};

// RFC 5952's rules, each row checked against inet_ntop.
TEST(SocketAddressTest, FormatIpv6WritesTheCompressedForm) {
    const std::vector<Ipv6TextRow> rows = {
        {Documentation, "2001:db8::1"},
        {Ipv6Bytes{}, "::"},
        {Loopback6, "::1"},
        {Groups({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
        {Groups({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},  // one zero group stays
        {Groups({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},           // the longest run
        {Groups({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},   // the first of equal runs
        {Groups({0xfe80, 0, 0, 0, 0, 0, 0xabcd, 0xef01}), "fe80::abcd:ef01"},
        {Groups({1, 2, 3, 4, 5, 6, 7, 8}), "1:2:3:4:5:6:7:8"},
        {Groups({1, 2, 3, 4, 5, 6, 7, 0}), "1:2:3:4:5:6:7:0"},
        {Groups({0, 0, 0, 0, 0, 1, 0, 0}), "::1:0:0"},
        {Groups({0x0100, 0x00f0, 0x000f, 0xffff, 0, 0, 0, 0x1000}), "100:f0:f:ffff::1000"},
        {Mapped, "::ffff:10.0.0.1"},
        {Groups({0, 0, 0, 0, 0, 0xffff, 0, 0}), "::ffff:0.0.0.0"},
        {Groups({0x64, 0xff9b, 0, 0, 0, 0, 0x102, 0x304}), "64:ff9b::102:304"},
    };
    for (const Ipv6TextRow& row : rows) {
        SCOPED_TRACE(row.Text);
        EXPECT_EQ(FormatIpv6(row.Address), row.Text);
        EXPECT_EQ(ParseIpv6(row.Text), row.Address);
    }
}

struct ParseRow {
    std::string Text;
    std::optional<SocketAddress> Expected;
};

TEST(SocketAddressTest, ParseSocketAddressReadsPlainBracketedScopedAndMappedTexts) {
    const std::vector<ParseRow> rows = {
        // IPv4, with and without port.
        {"10.0.0.1", MakeIpv4Address({10, 0, 0, 1}, 26000)},
        {"10.0.0.1:27500", MakeIpv4Address({10, 0, 0, 1}, 27500)},
        {"  10.0.0.1:0  ", MakeIpv4Address({10, 0, 0, 1}, 0)},
        {"255.255.255.255:65535", MakeIpv4Address({255, 255, 255, 255}, 65535)},
        // IPv6 plain: its last group is never taken as a port.
        {"2001:db8::1", MakeIpv6Address(Documentation, 26000)},
        {"2001:DB8:0:0:0:0:0:1", MakeIpv6Address(Documentation, 26000)},
        {"::1", MakeIpv6Address(Loopback6, 26000)},
        {"::1:2750", MakeIpv6Address(Groups({0, 0, 0, 0, 0, 0, 1, 0x2750}), 26000)},
        {"::", MakeIpv6Address(Ipv6Bytes{}, 26000)},
        // IPv6 in brackets, with and without port.
        {"[::1]", MakeIpv6Address(Loopback6, 26000)},
        {"[::1]:27500", MakeIpv6Address(Loopback6, 27500)},
        {" [2001:db8::1]:1 ", MakeIpv6Address(Documentation, 1)},
        // Scope ids, decimal.
        {"fe80::1%2", MakeIpv6Address(LinkLocal, 26000, 2)},
        {"[fe80::1%4294967295]:27500", MakeIpv6Address(LinkLocal, 27500, 4294967295u)},
        // Mapped: the plain IPv4 host.
        {"::ffff:10.0.0.1", MakeIpv4Address({10, 0, 0, 1}, 26000)},
        {"[::ffff:10.0.0.1]:27500", MakeIpv4Address({10, 0, 0, 1}, 27500)},
        {"[::FFFF:a00:1]:27500", MakeIpv4Address({10, 0, 0, 1}, 27500)},
        {"::ffff:0.0.0.0", MakeIpv4Address({0, 0, 0, 0}, 26000)},
        // The last 32 bits as a dotted quad, not mapped.
        {"64:ff9b::1.2.3.4", MakeIpv6Address(Groups({0x64, 0xff9b, 0, 0, 0, 0, 0x102, 0x304}), 26000)},
        // Bad texts.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"quake.example", std::nullopt},
        {"quake.example:26000", std::nullopt},
        {"10.0.0", std::nullopt},
        {"10.0.0.256", std::nullopt},
        {"10.0.0.1:", std::nullopt},
        {"10.0.0.1:65536", std::nullopt},
        {"10.0.0.1:123456", std::nullopt},
        {"10.0.0.1:-1", std::nullopt},
        {"10.0.0.1:+1", std::nullopt},
        {"10.0.0.1:x", std::nullopt},
        {"10.0.0.1%2", std::nullopt},
        {"[10.0.0.1]:26000", std::nullopt},
        {"[::1", std::nullopt},
        {"::1]", std::nullopt},
        {"[::1]:", std::nullopt},
        {"[::1]27500", std::nullopt},
        {"[::1]:65536", std::nullopt},
        {"[::1]:1:2", std::nullopt},
        {"[[::1]]", std::nullopt},
        {"[ ::1 ]", std::nullopt},
        {"[]", std::nullopt},
        {":::", std::nullopt},
        {"1::2::3", std::nullopt},
        {":1::2", std::nullopt},
        {"1::2:", std::nullopt},
        {"12345::", std::nullopt},
        {"::1:27500", std::nullopt},
        {"g::", std::nullopt},
        {"1:2:3:4:5:6:7", std::nullopt},
        {"1:2:3:4:5:6:7:8:9", std::nullopt},
        {"::1:2:3:4:5:6:7:8", std::nullopt},
        {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},
        {"1.2.3.4::", std::nullopt},
        {"::1.2.3", std::nullopt},
        {"::1.2.3.4.5", std::nullopt},
        {"::01.2.3.4", std::nullopt},
        {"::256.1.1.1", std::nullopt},
        {"fe80::1%", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"fe80::1%4294967296", std::nullopt},
        {"fe80::1%1%2", std::nullopt},
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE("\"" + row.Text + "\"");
        const std::optional<SocketAddress> parsed = ParseSocketAddress(row.Text, 26000);
        ASSERT_EQ(parsed.has_value(), row.Expected.has_value());
        if (parsed) {
            EXPECT_EQ(FormatSocketAddress(*parsed), FormatSocketAddress(*row.Expected));
            EXPECT_EQ(*parsed, *row.Expected);
        }
    }
}

TEST(SocketAddressTest, ParseHostAddressReadsAHostWithoutAPort) {
    const std::vector<ParseRow> rows = {
        {"10.0.0.1", MakeIpv4Address({10, 0, 0, 1}, 0)},
        {"2001:db8::1", MakeIpv6Address(Documentation, 0)},
        {" [2001:db8::1] ", MakeIpv6Address(Documentation, 0)},
        {"::1", MakeIpv6Address(Loopback6, 0)},
        {"::ffff:10.0.0.1", MakeIpv4Address({10, 0, 0, 1}, 0)},
        // A port belongs in the port field.
        {"10.0.0.1:27500", std::nullopt},
        {"[::1]:27500", std::nullopt},
        {"[::1]x", std::nullopt},
        {"quake.example.net", std::nullopt},
        {"", std::nullopt},
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE("\"" + row.Text + "\"");
        EXPECT_EQ(ParseHostAddress(row.Text), row.Expected);
    }
}

TEST(SocketAddressTest, FormatHostAddressWritesTheHostWithoutBracketsOrPort) {
    EXPECT_EQ(FormatHostAddress(MakeIpv4Address({10, 1, 2, 3}, 26000)), "10.1.2.3");
    EXPECT_EQ(FormatHostAddress(MakeIpv6Address(Documentation, 27500)), "2001:db8::1");
    EXPECT_EQ(FormatHostAddress(MakeIpv6Address(LinkLocal, 26000, 3)), "fe80::1%3");
    EXPECT_EQ(FormatHostAddress(SocketAddress{}), "");
}

TEST(SocketAddressTest, ParseIpv6TakesNoBracketsScopeOrPort) {
    EXPECT_EQ(ParseIpv6(" ::1 "), Loopback6);
    for (const std::string text : {"[::1]", "::1%2", "[::1]:26000", "10.0.0.1", "", "::ffff:10.0.0.1 x"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseIpv6(text), std::nullopt);
    }
}

struct FormatRow {
    SocketAddress Address;
    std::string Text;
};

TEST(SocketAddressTest, FormatSocketAddressWritesEachFamilyAndReadsBack) {
    const std::vector<FormatRow> rows = {
        {MakeIpv4Address({10, 1, 2, 3}, 26000), "10.1.2.3:26000"},
        {MakeIpv4Address({0, 0, 0, 0}, 0), "0.0.0.0:0"},
        {MakeIpv6Address(Documentation, 27500), "[2001:db8::1]:27500"},
        {MakeIpv6Address(Loopback6, 65535), "[::1]:65535"},
        {MakeIpv6Address(LinkLocal, 26000, 3), "[fe80::1%3]:26000"},
        // Not unmapped by formatting: the text says what the record holds.
        {MakeIpv6Address(Mapped, 26000), "[::ffff:10.0.0.1]:26000"},
        {IpxAddress({0, 0, 0, 0x2A}, {0, 0, 0xC0, 0xA8, 0x01, 0x0F}, 26000), "0000002A:0000C0A8010F:26000"},
        {SocketAddress{}, ""},
    };
    for (const FormatRow& row : rows) {
        SCOPED_TRACE(row.Text);
        EXPECT_EQ(FormatSocketAddress(row.Address), row.Text);
        const std::optional<SocketAddress> back = ParseSocketAddress(row.Text, 1);
        const bool readable = row.Address.Family() == FamilyIpv4 || row.Address.Family() == FamilyIpv6;
        EXPECT_EQ(back, readable ? std::optional<SocketAddress>(UnmapIpv4(row.Address)) : std::nullopt);
    }
}

struct FamilyFirstRow {
    std::vector<SocketAddress> Given;
    uint16_t Family;
    std::vector<SocketAddress> Expected;
};

TEST(SocketAddressTest, PutFamilyFirstKeepsTheOrderWithinEachFamily) {
    const SocketAddress a4 = MakeIpv4Address({10, 0, 0, 1}, 0);
    const SocketAddress b4 = MakeIpv4Address({10, 0, 0, 2}, 0);
    const SocketAddress a6 = MakeIpv6Address(Documentation, 0);
    const SocketAddress b6 = MakeIpv6Address(Loopback6, 0);
    const std::vector<FamilyFirstRow> rows = {
        {{a6, a4, b6, b4}, FamilyIpv4, {a4, b4, a6, b6}},
        {{a6, a4, b6, b4}, FamilyIpv6, {a6, b6, a4, b4}},
        {{b4, a4, b6, a6}, FamilyIpv6, {b6, a6, b4, a4}},
        {{a4, b4}, FamilyIpv6, {a4, b4}},
        {{b6, a6}, FamilyIpv4, {b6, a6}},
        {{a6, a4}, 0, {a6, a4}},  // no preference: the order given
        {{}, FamilyIpv4, {}},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<SocketAddress> addresses = rows[i].Given;
        PutFamilyFirst(addresses, rows[i].Family);
        EXPECT_EQ(addresses, rows[i].Expected);
    }
}

}  // namespace
}  // namespace relvane
