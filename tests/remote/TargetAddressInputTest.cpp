// The set's target as typed: IPv4 addresses and names sent as IPv4, IPv6
// addresses and names with IPv6 addresses alone refused, each answered by a
// lookup that needs no name server.

#include <gtest/gtest.h>

#include <map>

#include "TargetAddressInput.h"

namespace relvane::testing {
namespace {

using remote::TargetAddressInput;

const std::string Ipv4Only = ": remote control can only set an IPv4 target";

// The names the fake resolver knows, IPv4 answers first as LookupHostAll
// gives them.
const std::map<std::string, std::vector<SocketAddress>> Names = {
    {"dual.test", {MakeIpv4Address({10, 0, 0, 8}, 0), MakeIpv6Address(*ParseIpv6("2001:db8::8"), 0)}},
    {"v6only.test", {MakeIpv6Address(*ParseIpv6("2001:db8::9"), 0), MakeIpv6Address(*ParseIpv6("2001:db8::a"), 0)}},
    {"allones.test", {MakeIpv4Address({255, 255, 255, 255}, 0)}},
};

struct TypedCase {
    std::string Name;
    std::string Typed;
    std::optional<Ipv4Bytes> Sent;  // nullopt: refused
    std::string Problem;            // when refused
    bool LookedUp = false;          // whether the text went to the resolver
};

void PrintTo(const TypedCase& row, std::ostream* out) { *out << row.Name; }

class TargetAddressInputTest : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TargetAddressInputTest, SendsIpv4AndRefusesWhatItCannotSend) {
    const TypedCase& row = GetParam();
    std::vector<std::string> asked;
    const TargetAddressInput input = TargetAddressInput::Resolve(row.Typed, [&asked](const std::string& name) {
        asked.push_back(name);
        const auto found = Names.find(name);
        return found == Names.end() ? std::vector<SocketAddress>{} : found->second;
    });
    ASSERT_EQ(input.IsValid(), row.Sent.has_value()) << input.Problem();
    if (row.Sent) EXPECT_EQ(input.Value(), *row.Sent);
    else EXPECT_EQ(input.Problem(), row.Problem);
    EXPECT_EQ(!asked.empty(), row.LookedUp);
}

INSTANTIATE_TEST_SUITE_P(
    Typed, TargetAddressInputTest,
    ::testing::Values(
        TypedCase{"Ipv4Address", " 10.0.0.7 ", Ipv4Bytes{10, 0, 0, 7}, ""},
        TypedCase{"Ipv4MappedAddress", "::ffff:10.0.0.7", Ipv4Bytes{10, 0, 0, 7}, ""},
        TypedCase{"BracketedIpv4MappedAddress", "[::ffff:10.0.0.7]", Ipv4Bytes{10, 0, 0, 7}, ""},
        TypedCase{"NameWithBothFamilies", "dual.test", Ipv4Bytes{10, 0, 0, 8}, "", true},
        TypedCase{"Ipv6Address", "2001:db8::7", std::nullopt, "2001:db8::7 is an IPv6 address" + Ipv4Only},
        TypedCase{"Ipv6Loopback", "::1", std::nullopt, "::1 is an IPv6 address" + Ipv4Only},
        TypedCase{"BracketedIpv6Address", "[::1]", std::nullopt, "[::1] is an IPv6 address" + Ipv4Only},
        TypedCase{"Ipv6AddressWithScope", "fe80::1%eth0", std::nullopt, "fe80::1%eth0 is an IPv6 address" + Ipv4Only},
        TypedCase{"NameWithIpv6Alone", "v6only.test", std::nullopt, "v6only.test has only IPv6 addresses" + Ipv4Only,
                  true},
        TypedCase{"NameWithoutAddress", "nowhere.test", std::nullopt, "Can't resolve nowhere.test : no IPv4 address found",
                  true},
        // A port names no address: the text goes to the resolver, which knows no such name.
        TypedCase{"BracketedAddressWithPort", "[::1]:26000", std::nullopt,
                  "Can't resolve [::1]:26000 : no IPv4 address found", true},
        TypedCase{"NameOfTheBroadcastAddress", "allones.test", std::nullopt,
                  "255.255.255.255 is no game server's address: the relay would forward nowhere", true},
        TypedCase{"Empty", "   ", std::nullopt, "No game server given: type its IPv4 address or name"}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace relvane::testing
