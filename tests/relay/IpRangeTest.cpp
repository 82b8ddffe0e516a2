// Ranges of IPv4 and IPv6 addresses as settings write them.

#include <gtest/gtest.h>

#include "protocol/IpRange.h"

namespace relvane::testing {
namespace {

// One parse row: the text handed to IpRange::Parse, the text Text() should give back (nullopt when
// Parse must reject the input), and the family the range should have. Family defaults to
// FamilyIpv4, so IPv4 rows leave it out. IPv6 rows name FamilyIpv6. IPv4-mapped rows that turn
// into IPv4 ranges keep the default.
struct RangeCase {
    std::string Text;
    std::optional<std::string> Expected;  // the range's own text; nullopt: unreadable
    uint16_t Family = FamilyIpv4;
};

// A failing row is named by its quoted input text instead of the raw bytes gtest would print for
// the struct.
void PrintTo(const RangeCase& row, std::ostream* out) { *out << '"' << row.Text << '"'; }

class IpRangeTest : public ::testing::TestWithParam<RangeCase> {};

// The ASSERT stops a row whose accept-or-reject outcome is wrong, so the dereference of Expected
// below only runs when both sides hold a value.
TEST_P(IpRangeTest, ParsesAddressesAndPrefixes) {
    const std::optional<IpRange> range = IpRange::Parse(GetParam().Text);
    ASSERT_EQ(range.has_value(), GetParam().Expected.has_value());
    // A rejected input that was meant to be rejected leaves nothing else to check.
    if (!range) return;
    EXPECT_EQ(range->Text(), *GetParam().Expected);
    EXPECT_EQ(range->Family(), GetParam().Family);
}

INSTANTIATE_TEST_SUITE_P(
    Ipv4, IpRangeTest,
    ::testing::Values(RangeCase{"10.0.0.7", "10.0.0.7"}, RangeCase{"192.168.1.0/24", "192.168.1.0/24"},
                      RangeCase{"192.168.1.77/24", "192.168.1.0/24"}, RangeCase{"10.255.0.1/9", "10.128.0.0/9"},
                      RangeCase{"1.2.3.4/0", "0.0.0.0/0"}, RangeCase{"1.2.3.4/32", "1.2.3.4"},
                      RangeCase{"1.2.3.4/33", std::nullopt}, RangeCase{"1.2.3.4/", std::nullopt},
                      RangeCase{"1.2.3.4/-1", std::nullopt}, RangeCase{"1.2.3.4/008", std::nullopt},
                      RangeCase{"1.2.3/8", std::nullopt}, RangeCase{"1.2.3.256", std::nullopt},
                      RangeCase{"/8", std::nullopt}, RangeCase{"quake.example/8", std::nullopt},
                      RangeCase{"[10.0.0.1]", std::nullopt}));

// Output is lowercase with zero groups compressed, and brackets may wrap only the address, ahead
// of any prefix. For 2001:db8:ffff::1/33, only the top bit of the third group survives, giving
// 8000. A mapped address with a prefix of 96 or more becomes IPv4 with 96 subtracted, so /104
// gives /8. At /95, bit 95 is the low bit of ffff, and clearing it gives fffe.
INSTANTIATE_TEST_SUITE_P(
    Ipv6, IpRangeTest,
    ::testing::Values(RangeCase{"::1", "::1", FamilyIpv6}, RangeCase{"[::1]", "::1", FamilyIpv6},
                      RangeCase{"fe80::1", "fe80::1", FamilyIpv6},
                      RangeCase{"2001:DB8:0:0:0:0:0:1", "2001:db8::1", FamilyIpv6},
                      RangeCase{"2001:db8::/32", "2001:db8::/32", FamilyIpv6},
                      RangeCase{"[2001:db8::]/32", "2001:db8::/32", FamilyIpv6},
                      RangeCase{"2001:db8:ffff::1/33", "2001:db8:8000::/33", FamilyIpv6},
                      RangeCase{"2001:db8:1:2:3:4:5:6/64", "2001:db8:1:2::/64", FamilyIpv6},
                      RangeCase{"2001:db8::1/128", "2001:db8::1", FamilyIpv6},
                      RangeCase{"2001:db8::1/0", "::/0", FamilyIpv6},
                      // IPv4-mapped: an IPv4 range once the prefix reaches the IPv4 bits.
                      RangeCase{"::ffff:10.0.0.1", "10.0.0.1", FamilyIpv4},
                      RangeCase{"::ffff:10.1.2.3/104", "10.0.0.0/8", FamilyIpv4},
                      RangeCase{"::ffff:0:0/96", "0.0.0.0/0", FamilyIpv4},
                      RangeCase{"::ffff:0:0/95", "::fffe:0:0/95", FamilyIpv6},
                      RangeCase{"::1/129", std::nullopt}, RangeCase{"::1/1280", std::nullopt},
                      RangeCase{"::1/", std::nullopt}, RangeCase{"2001:db8::g", std::nullopt},
                      RangeCase{"2001:db8::/3x", std::nullopt}, RangeCase{"[::1", std::nullopt},
                      RangeCase{"::1]", std::nullopt}, RangeCase{"[::1]x", std::nullopt},
                      RangeCase{"[::1/64]", std::nullopt}, RangeCase{"[[::1]]", std::nullopt},
                      RangeCase{"fe80::1%2", std::nullopt}, RangeCase{"[::1]:26000", std::nullopt},
                      RangeCase{"1:2:3:4:5:6:7:8:9", std::nullopt}, RangeCase{"2001:db8:::1", std::nullopt}));

// One containment row: a range text, an address, and whether the range holds that address. Every
// address carries port 26000 from the helpers below.
struct ContainsCase {
    std::string Range;
    SocketAddress Address;
    bool Contained;
};

// The parser results are dereferenced unchecked, so every text passed to V4 or V6 must be a
// readable address.
SocketAddress V4(const std::string& text) { return MakeIpv4Address(*ParseDottedQuad(text), 26000); }
SocketAddress V6(const std::string& text, uint32_t scopeId = 0) {
    return MakeIpv6Address(*ParseIpv6(text), 26000, scopeId);
}

TEST(IpRangeContainsTest, HoldsExactlyItsAddresses) {
    // An address of the IPX family alone, used to show that no IP range of either family holds it.
    SocketAddress ipx;
    ipx.SetFamily(FamilyIpx);
    const ContainsCase rows[] = {
        {"192.168.4.0/22", V4("192.168.4.0"), true},
        {"192.168.4.0/22", V4("192.168.7.255"), true},
        {"192.168.4.0/22", V4("192.168.8.0"), false},
        {"192.168.4.0/22", V4("192.168.3.255"), false},
        {"0.0.0.0/0", V4("203.0.113.9"), true},
        {"10.0.0.7", V4("10.0.0.7"), true},
        {"10.0.0.7", V4("10.0.0.6"), false},
        // An IPv4 client as a dual-stack socket may report it.
        {"10.0.0.0/8", V6("::ffff:10.9.9.9"), true},
        {"10.0.0.0/8", V6("::ffff:11.0.0.1"), false},
        {"::ffff:10.0.0.0/104", V4("10.9.9.9"), true},
        {"2001:db8::/32", V6("2001:db8::1"), true},
        {"2001:db8::/32", V6("2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"), true},
        {"2001:db8::/32", V6("2001:db9::"), false},
        {"2001:db8::/32", V6("2001:db7:ffff:ffff:ffff:ffff:ffff:ffff"), false},
        {"2001:db8:1:2::/64", V6("2001:db8:1:2:ffff:ffff:ffff:ffff"), true},
        {"2001:db8:1:2::/64", V6("2001:db8:1:3::"), false},
        {"2001:db8::/33", V6("2001:db8:7fff::1"), true},
        {"2001:db8::/33", V6("2001:db8:8000::1"), false},
        {"::1", V6("::1"), true},
        {"::1/128", V6("::2"), false},
        {"::/0", V6("2001:db8::1"), true},
        {"fe80::1", V6("fe80::1", 3), true},  // the scope id does not count
        // Each family's ranges hold that family alone.
        {"::/0", V4("10.0.0.1"), false},
        {"::/0", V6("::ffff:10.0.0.1"), false},
        {"0.0.0.0/0", V6("::1"), false},
        {"0.0.0.0/0", V6("::a00:1"), false},  // ::10.0.0.1, IPv4-compatible, is no IPv4 client
        {"0.0.0.0/0", ipx, false},
        {"::/0", ipx, false},
    };
    // Each range is parsed afresh. The trace names the range and the address in any failure, and
    // ASSERT_TRUE stops before an unreadable range is dereferenced.
    for (const ContainsCase& row : rows) {
        SCOPED_TRACE(row.Range + " holding " + FormatSocketAddress(row.Address));
        const std::optional<IpRange> range = IpRange::Parse(row.Range);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->Contains(row.Address), row.Contained);
    }
}

// Single builds a host range equal to a /32 or /128 parse and written without a prefix. The last
// check shows that equality depends on the family, not just on equal-looking bits.
TEST(IpRangeContainsTest, ASingleAddressIsItsOwnRange) {
    EXPECT_EQ(IpRange::Single(Ipv4Bytes{10, 0, 0, 1}).Text(), "10.0.0.1");
    EXPECT_EQ(IpRange::Single(Ipv4Bytes{10, 0, 0, 1}), IpRange::Parse("10.0.0.1/32"));
    EXPECT_EQ(IpRange::Single(*ParseIpv6("2001:db8::1")).Text(), "2001:db8::1");
    EXPECT_EQ(IpRange::Single(*ParseIpv6("2001:db8::1")), IpRange::Parse("2001:db8::1/128"));
    EXPECT_NE(IpRange::Single(*ParseIpv6("::")), IpRange::Parse("0.0.0.0/32"));
}

}  // namespace
}  // namespace relvane::testing
