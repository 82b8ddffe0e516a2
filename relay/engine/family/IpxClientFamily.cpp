/*
 * Gives the IPX family one listen place and an IPX socket bound by socket number that must be able
 * to broadcast, and names the relay from its first bound address.
 */
#include "family/IpxClientFamily.h"

#include "ipx/NoPlatformIpxNote.h"
#include "protocol/GameDatagram.h"

namespace relvane {

size_t IpxClientFamily::PrefixLength() const { return IpxPrefixLength; }

// An IPX listener has one socket; the IP settings are not its.
std::vector<ListenPlace> IpxClientFamily::ListenPlaces(const EngineSettings&) const { return {ListenPlace{}}; }

ClientFamily::OpenedSocket IpxClientFamily::OpenClientSocket(EnginePlatform& factory, const ListenPlace&, SocketRole role,
                                                             uint16_t port) const {
    OpenedSocket opened;
    // Bind is set before the socket is opened, so it holds the socket number even when opening
    // fails.
    opened.Bind.SetFamily(FamilyIpx);
    opened.Bind.SetIpxSocketNumber(port);
    opened.Socket = factory.OpenSocket(FamilyIpx, role);
    // IPX clients find the relay by broadcast, so a socket that cannot
    // broadcast is of no use.
    if (!opened.Socket || !opened.Socket->EnableBroadcast()) {
        // A socket that opened but could not broadcast is closed here, so the caller sees the same
        // empty result as after a failed open.
        opened.Socket.reset();
        opened.LogLine = "Setsockopt Error";
        opened.ListenerNote = NoPlatformIpxNote;
    }
    return opened;
}

std::string IpxClientFamily::NewConnectionLine(uint16_t, uint16_t) const { return "New IPX Connection"; }

ClientFamily::ListenerIdentity IpxClientFamily::IdentifyListener(EndpointContext&,
                                                                 const std::vector<SocketAddress>& bound) const {
    ListenerIdentity identity;
    if (bound.empty()) {
        identity.Lines.push_back("Can\"t get local IPX address");
        return identity;
    }
    // Only the first bound address names the relay, since this family has a single place to
    // listen.
    const SocketAddress& local = bound.front();
    identity.LocalAddrText = FormatIpxAddress(local) + ":" + std::to_string(local.IpxSocketNumber());
    identity.Lines.push_back("IPX initialized  : " + identity.LocalAddrText);
    return identity;
}

}  // namespace relvane
