#pragma once
// Clients on UDP over IPv4 and IPv6: addresses as dotted quads or IPv6
// texts, no prefix. The settings choose the families: both on one
// dual-stack socket (where an IPv4 client's address is plain IPv4, never
// IPv4-mapped), or one of them alone.

#include "family/ClientFamily.h"

namespace relvane {

class UdpClientFamily final : public ClientFamily {
public:
    uint16_t Code() const override { return FamilyIpv4; }
    size_t PrefixLength() const override { return 0; }
    std::string AddressText(const SocketAddress& address) const override { return FormatHostAddress(address); }
    uint16_t PortOf(const SocketAddress& address) const override { return address.Port(); }
    // An IPv6 host is its /64: one machine may send from any address of it.
    SocketAddress HostOf(const SocketAddress& address) const override;
    std::vector<ListenPlace> ListenPlaces(const EngineSettings& settings) const override;
    OpenedSocket OpenClientSocket(EnginePlatform& factory, const ListenPlace& place, SocketRole role,
                                  uint16_t port) const override;
    std::string NewConnectionLine(uint16_t clientLocalPort, uint16_t serverLocalPort) const override;
    ListenerIdentity IdentifyListener(EndpointContext& context,
                                      const std::vector<SocketAddress>& bound) const override;
};

}  // namespace relvane
