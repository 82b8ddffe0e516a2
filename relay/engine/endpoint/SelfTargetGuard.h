#pragma once
// Tells whether a target is the relay itself: one of its own addresses
// (loopback, the unspecified address of either family, an address of one of
// this machine's interfaces) with one of its own listening ports. Such a target is refused
// wherever it was set (settings, window, remote control), since every
// datagram sent there would come back in and go out again, each time on a
// new flow.
//
// Threads: made on the creator's thread of its listener (the interface list
// is read there, never on a loop), used on the listener's loop.

#include <utility>
#include <vector>

#include "OwnUdpPorts.h"
#include "SocketAddress.h"

namespace relvane {

class SelfTargetGuard {
public:
    // ownAddresses: this machine's interface addresses; loopback and
    // 0.0.0.0 are always its own.
    SelfTargetGuard(const OwnUdpPorts& ports, std::vector<Ipv4Bytes> ownAddresses,
                    std::vector<SocketAddress> ownIpv6Addresses = {})
        : Ports(ports), Addresses(std::move(ownAddresses)), Ipv6Addresses(std::move(ownIpv6Addresses)) {}

    bool IsSelf(const SocketAddress& target) const;

private:
    const OwnUdpPorts& Ports;
    std::vector<Ipv4Bytes> Addresses;
    std::vector<SocketAddress> Ipv6Addresses;  // port 0
};

}  // namespace relvane
