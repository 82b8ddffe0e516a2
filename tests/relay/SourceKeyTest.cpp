// How the limits name and tell apart the sources they count: hosts,
// networks and endpoints, on IPv4, IPv6 and IPX.

#include <gtest/gtest.h>

#include "limits/SourceKey.h"

namespace relvane {
namespace {

// Lays the 4 network bytes into Bytes from index 2 and the 6 node bytes from index 6, so they fill
// indices 2 to 11; the socket number is set apart from them, through SetIpxSocketNumber.
SocketAddress Ipx(std::array<uint8_t, 4> network, std::array<uint8_t, 6> node, uint16_t socket) {
    SocketAddress address;
    address.SetFamily(FamilyIpx);
    std::copy(network.begin(), network.end(), address.Bytes.begin() + 2);
    std::copy(node.begin(), node.end(), address.Bytes.begin() + 6);
    address.SetIpxSocketNumber(socket);
    return address;
}

// The parsed address is taken with value(), so only texts that parse belong in the cases.
SocketAddress V6(const std::string& text, uint16_t port) {
    return MakeIpv6Address(ParseIpv6(text).value(), port);
}

// One address and the three texts it is expected to show as a host, a network and an endpoint key.
struct TextCase {
    SocketAddress Address;
    std::string Host;
    std::string Network;
    std::string Endpoint;
};

TEST(SourceKeyTest, NamesHostNetworkAndEndpointAsTheLogDoes) {
    // The host text drops the port, and the endpoint text adds " Port n". For IPv6 the host is the
    // /64 and the network the /56. For example, in 2001:db8:1:2a:… the 2a lies in the low byte of
    // the fourth group, so the /56 cuts it and leaves 2001:db8:1::/56. For IPX the host is
    // network:node and the network is the network number alone.
    const TextCase cases[] = {
        {MakeIpv4Address({10, 1, 2, 3}, 26000), "10.1.2.3", "10.1.2.0/24", "10.1.2.3 Port 26000"},
        {MakeIpv4Address({255, 255, 255, 255}, 0), "255.255.255.255", "255.255.255.0/24", "255.255.255.255 Port 0"},
        {Ipx({0, 0, 0, 0x2A}, {0, 0, 0xC0, 0xA8, 1, 0x0F}, 26000), "0000002A:0000C0A8010F", "0000002A",
         "0000002A:0000C0A8010F Port 26000"},
        {V6("2001:db8:1:2a:1234:5678:9abc:def0", 26000), "2001:db8:1:2a::/64", "2001:db8:1::/56",
         "2001:db8:1:2a:1234:5678:9abc:def0 Port 26000"},
        {V6("::1", 27500), "::/64", "::/56", "::1 Port 27500"},
    };
    for (const TextCase& c : cases) {
        // Names a failing case by its expected host text.
        SCOPED_TRACE(c.Host);
        EXPECT_EQ(SourceKey::HostOf(c.Address).Text(), c.Host);
        EXPECT_EQ(SourceKey::NetworkOf(c.Address).Text(), c.Network);
        EXPECT_EQ(SourceKey::EndpointOf(c.Address).Text(), c.Endpoint);
    }
}

// Two keys and whether they must compare equal.
struct SameCase {
    const char* Name;
    SourceKey A;
    SourceKey B;
    bool Same;
};

TEST(SourceKeyTest, KeysAreEqualExactlyWhenTheyCountTheSameSource) {
    const SocketAddress a = MakeIpv4Address({10, 1, 2, 3}, 26000);
    const SocketAddress otherPort = MakeIpv4Address({10, 1, 2, 3}, 27001);
    const SocketAddress sameNetwork = MakeIpv4Address({10, 1, 2, 200}, 26000);
    const SocketAddress nextNetwork = MakeIpv4Address({10, 1, 3, 3}, 26000);
    // Carries the same bytes that the /24 network of a is built from, and port 0, so that only the
    // kind of key tells the keys apart.
    const SocketAddress networkAddress = MakeIpv4Address({10, 1, 2, 0}, 0);
    // The /56 cases turn on the fourth group. 0x0001 and 0x00ff differ only in its low byte, past
    // bit 56, so they share a network. 0x0100 changes its high byte, so it does not. "a01:203::"
    // begins with the bytes 10, 1, 2, 3, the same as a.
    const SameCase cases[] = {
        {"host, another port", SourceKey::HostOf(a), SourceKey::HostOf(otherPort), true},
        {"endpoint, another port", SourceKey::EndpointOf(a), SourceKey::EndpointOf(otherPort), false},
        {"host, same network", SourceKey::HostOf(a), SourceKey::HostOf(sameNetwork), false},
        {"network, same /24", SourceKey::NetworkOf(a), SourceKey::NetworkOf(sameNetwork), true},
        {"network, next /24", SourceKey::NetworkOf(a), SourceKey::NetworkOf(nextNetwork), false},
        // The same bytes in another kind are another source.
        {"host 10.1.2.0 and network 10.1.2.0/24", SourceKey::HostOf(networkAddress), SourceKey::NetworkOf(a), false},
        {"endpoint port 0 and host", SourceKey::EndpointOf(networkAddress), SourceKey::HostOf(networkAddress), false},
        {"IPv4 host and IPX network of the same bytes", SourceKey::HostOf(a),
         SourceKey::NetworkOf(Ipx({10, 1, 2, 3}, {0, 0, 0, 0, 0, 0}, 0)), false},
        // An IPv6 machine may send from any address of its /64.
        {"IPv6 host, same /64", SourceKey::HostOf(V6("2001:db8:0:1::5", 1)), SourceKey::HostOf(V6("2001:db8:0:1::99", 2)),
         true},
        {"IPv6 host, next /64", SourceKey::HostOf(V6("2001:db8:0:1::5", 1)), SourceKey::HostOf(V6("2001:db8:0:2::5", 1)),
         false},
        {"IPv6 network, same /56", SourceKey::NetworkOf(V6("2001:db8:0:1::5", 1)),
         SourceKey::NetworkOf(V6("2001:db8:0:ff::5", 1)), true},
        {"IPv6 network, next /56", SourceKey::NetworkOf(V6("2001:db8:0:1::5", 1)),
         SourceKey::NetworkOf(V6("2001:db8:0:100::5", 1)), false},
        {"IPv6 endpoint, same /64", SourceKey::EndpointOf(V6("2001:db8:0:1::5", 1)),
         SourceKey::EndpointOf(V6("2001:db8:0:1::6", 1)), false},
        {"IPv4 and IPv6 hosts of the same first bytes", SourceKey::HostOf(a),
         SourceKey::HostOf(V6("a01:203::", 0)), false},
    };
    for (const SameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.A == c.B, c.Same);
        if (c.Same) {
            // Equal keys must hash alike, so the hash is compared only when Same holds; unequal
            // keys are allowed to collide.
            EXPECT_EQ(c.A.Hash(7), c.B.Hash(7));
        }
    }
}

TEST(SourceKeyTest, TheSeedChangesWhereAKeyHashes) {
    const SourceKey key = SourceKey::HostOf(MakeIpv4Address({10, 1, 2, 3}, 0));
    // For one seed the hash of a key is the same on every call, and seeds 1 and 2 place this key
    // differently.
    EXPECT_EQ(key.Hash(1), key.Hash(1));
    EXPECT_NE(key.Hash(1), key.Hash(2));
}

}  // namespace
}  // namespace relvane
