#include "family/IpxClientFamily.h"

#include "ipx/NoPlatformIpxNote.h"
#include "protocol/GameDatagram.h"

namespace relvane {

size_t IpxClientFamily::PrefixLength() const { return IpxPrefixLength; }

SocketAddress IpxClientFamily::BindAddress(uint16_t port) const {
    SocketAddress bind;
    bind.SetFamily(FamilyIpx);
    bind.SetIpxSocketNumber(port);
    return bind;
}

ClientFamily::OpenedSocket IpxClientFamily::OpenClientSocket(EnginePlatform& factory, SocketRole role) const {
    OpenedSocket opened;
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
