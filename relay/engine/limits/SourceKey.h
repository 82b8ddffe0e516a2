#pragma once
// Who a datagram comes from, as the relay's budgets and log limits count it:
// a host (an address without its port, the same for every port a machine
// or a NAT router sends from; for IPv6 its /64, since one machine may send
// from many addresses of its network), a network (the address cut to a
// prefix: /24 for IPv4, /56 for IPv6, the network number for IPX), or an
// endpoint (address and port, as a send target is named). Keys of different
// kinds never compare equal.
//
// A plain value: any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "SocketAddress.h"

namespace relvane {

class SourceKey {
public:
    enum class Kind : uint8_t {
        None, Ipv4Host, Ipv4Network, Ipv4Endpoint, IpxHost, IpxNetwork, IpxEndpoint, Ipv6Host, Ipv6Network, Ipv6Endpoint
    };

    // The prefix an IPv4 network is cut to: one home or office, one router.
    static constexpr int Ipv4NetworkBits = 24;
    // An IPv6 host is its /64 (one LAN); its network the /56 a home or
    // office line is given.
    static constexpr int Ipv6HostBits = 64;
    static constexpr int Ipv6NetworkBits = 56;

    SourceKey() = default;  // Kind::None: the key of "everyone"
    static SourceKey HostOf(const SocketAddress& address);
    static SourceKey NetworkOf(const SocketAddress& address);
    static SourceKey EndpointOf(const SocketAddress& address);

    Kind KeyKind() const { return What; }
    // As the log names it: "10.1.2.3", "10.1.2.0/24", "10.1.2.3 Port 26000";
    // "2001:db8:1:2::/64", "2001:db8:1::/56", "2001:db8::5 Port 26000";
    // IPX as FormatIpxAddress writes it, its network as "0000002A".
    std::string Text() const;
    // Mixed with seed, so that strangers cannot choose addresses that share
    // the places of a fixed-size table.
    uint64_t Hash(uint64_t seed) const;

    bool operator==(const SourceKey&) const = default;

private:
    Kind What = Kind::None;
    // The address's bytes as far as the kind keeps them (16 for IPv6), then
    // the port's two bytes for an endpoint; the rest zero.
    std::array<uint8_t, 18> Bytes{};
};

}  // namespace relvane
