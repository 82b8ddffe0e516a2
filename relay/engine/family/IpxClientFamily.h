#pragma once
// Clients on IPX: the platform's IPX sockets or the relay's node of a
// tunnelled IPX network. Client datagrams carry a four-byte prefix in front
// of the game data; ports are IPX socket numbers.

#include "family/ClientFamily.h"

namespace relvane {

class IpxClientFamily final : public ClientFamily {
public:
    uint16_t Code() const override { return FamilyIpx; }
    size_t PrefixLength() const override;
    std::string AddressText(const SocketAddress& address) const override { return FormatIpxAddress(address); }
    uint16_t PortOf(const SocketAddress& address) const override { return address.IpxSocketNumber(); }
    SocketAddress HostOf(const SocketAddress& address) const override {
        SocketAddress host = address;
        host.SetIpxSocketNumber(0);
        return host;
    }
    std::vector<ListenPlace> ListenPlaces(const EngineSettings& settings) const override;
    OpenedSocket OpenClientSocket(EnginePlatform& factory, const ListenPlace& place, SocketRole role,
                                  uint16_t port) const override;
    std::string NewConnectionLine(uint16_t clientLocalPort, uint16_t serverLocalPort) const override;
    ListenerIdentity IdentifyListener(EndpointContext& context,
                                      const std::vector<SocketAddress>& bound) const override;
};

}  // namespace relvane
