#include "family/IpxClientFamily.h"

#include "ipx/NoPlatformIpxNote.h"
#include "protocol/GameDatagram.h"

namespace relvane {

size_t IpxClientFamily::PrefixLength() const { return IpxPrefixLength; }

ClientFamily::OpenedSocket IpxClientFamily::OpenClientSocket(EnginePlatform& factory, ListenFamilies, SocketRole role,
                                                             uint16_t port) const {
    OpenedSocket opened;
    opened.Bind.SetFamily(FamilyIpx);
    opened.Bind.SetIpxSocketNumber(port);
    opened.Socket = factory.OpenSocket(FamilyIpx, role);
    // IPX clients find the relay by broadcast, so a socket that cannot
    // broadcast is of no use.
    if (!opened.Socket || !opened.Socket->EnableBroadcast()) {
        opened.Socket.reset();
        opened.LogLine = "Setsockopt Error";
        opened.ListenerNote = NoPlatformIpxNote;
    }
    return opened;
}

std::string IpxClientFamily::NewConnectionLine(uint16_t, uint16_t) const { return "New IPX Connection"; }

ClientFamily::ListenerIdentity IpxClientFamily::IdentifyListener(EndpointContext&, const DatagramSocket& socket,
                                                                 SocketAddress& clientBind) const {
    ListenerIdentity identity;
    const std::optional<SocketAddress> local = socket.LocalAddress();
    if (!local) {
        identity.Lines.push_back("Can\"t get local IPX address");
        return identity;
    }
    clientBind = *local;
    identity.LocalAddrText = FormatIpxAddress(clientBind) + ":" + std::to_string(clientBind.IpxSocketNumber());
    identity.Lines.push_back("IPX initialized  : " + identity.LocalAddrText);
    return identity;
}

}  // namespace relvane
