#pragma once
// The addresses of this machine's network interfaces. The relay names itself
// by one of them when its host name leads nowhere but to itself, and allows
// them remote control when RemoteAllow is blank.

#include <vector>

#include "SocketAddress.h"

namespace relvane {

// The IPv4 address of every interface that is up, loopback included, in the
// order the system lists them; empty when the list cannot be had. Any thread.
std::vector<Ipv4Bytes> InterfaceIpv4Addresses();

// The IPv6 address of every interface that is up, loopback (::1) included, in
// the order the system lists them, as IPv6 records with port 0 and, for a
// link-local address, its interface's scope id, so that each can be bound;
// empty when the list cannot be had or the machine has no IPv6. Any thread.
std::vector<SocketAddress> InterfaceIpv6Addresses();

// Both lists as records with port 0: the IPv4 addresses first, then the
// IPv6 ones. Any thread.
inline std::vector<SocketAddress> InterfaceAddresses() {
    std::vector<SocketAddress> addresses;
    for (const Ipv4Bytes& address : InterfaceIpv4Addresses()) addresses.push_back(MakeIpv4Address(address, 0));
    const std::vector<SocketAddress> ipv6 = InterfaceIpv6Addresses();
    addresses.insert(addresses.end(), ipv6.begin(), ipv6.end());
    return addresses;
}

}  // namespace relvane
