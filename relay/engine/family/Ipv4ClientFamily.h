/*
 * The members that have work to do (binding, opening, logging, naming the listener) are in
 * Ipv4ClientFamily.cpp; the inline ones read only the IPv4 bytes and the port.
 */
#pragma once
// Clients on UDP over IPv4: addresses as dotted quads, no prefix.

#include "family/ClientFamily.h"

namespace relvane {

class Ipv4ClientFamily final : public ClientFamily {
public:
    uint16_t Code() const override { return FamilyIpv4; }
    size_t PrefixLength() const override { return 0; }
    std::string AddressText(const SocketAddress& address) const override { return FormatDottedQuad(address.Ipv4()); }
    uint16_t PortOf(const SocketAddress& address) const override { return address.Port(); }
    SocketAddress HostOf(const SocketAddress& address) const override {
        SocketAddress host = address;
        host.SetPort(0);
        return host;
    }
    SocketAddress BindAddress(uint16_t port) const override;
    OpenedSocket OpenClientSocket(EnginePlatform& factory, SocketRole role) const override;
    std::string NewConnectionLine(uint16_t clientLocalPort, uint16_t serverLocalPort) const override;
    ListenerIdentity IdentifyListener(EndpointContext& context, const DatagramSocket& socket,
                                      SocketAddress& clientBind) const override;
};

}  // namespace relvane
