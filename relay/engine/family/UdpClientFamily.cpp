#include "family/UdpClientFamily.h"

#include <algorithm>

#include "EndpointContext.h"
#include "endpoint/ListenerNamedAddress.h"
#include "protocol/RemoteAllowList.h"

namespace relvane {
namespace {

// Any address of the socket's family, port.
SocketAddress AnyAddress(uint16_t socketFamily, uint16_t port) {
    if (socketFamily == FamilyIpv6) return MakeIpv6Address(Ipv6Bytes{}, port);
    return MakeIpv4Address(Ipv4Bytes{}, port);
}

}  // namespace

std::vector<ListenPlace> UdpClientFamily::ListenPlaces(const EngineSettings& settings) const {
    return settings.ListenPlaces();
}

ClientFamily::OpenedSocket UdpClientFamily::OpenClientSocket(EnginePlatform& factory, const ListenPlace& place,
                                                             SocketRole role, uint16_t port) const {
    OpenedSocket opened;
    if (place.Address) {
        // One given address: a socket of its family alone.
        opened.Socket = factory.OpenSocket(place.Address->Family(), role, Ipv6Stack::Ipv6Only);
        opened.Bind = *place.Address;
        opened.Bind.SetPort(port);
    } else {
        const ListenFamilies listen = place.Families;
        uint16_t socketFamily = listen == ListenFamilies::Ipv4 ? FamilyIpv4 : FamilyIpv6;
        opened.Socket = factory.OpenSocket(
            socketFamily, role, listen == ListenFamilies::Ipv6 ? Ipv6Stack::Ipv6Only : Ipv6Stack::DualStack);
        if (!opened.Socket && listen == ListenFamilies::Both &&
            LastSocketError() == SocketErrorCode(SocketError::FamilyNotSupported)) {
            // A machine without IPv6 still serves IPv4.
            socketFamily = FamilyIpv4;
            opened.Socket = factory.OpenSocket(FamilyIpv4, role, Ipv6Stack::DualStack);
            if (opened.Socket)
                opened.ListenerNote = "IPv6 is not available here: clients reach the relay over IPv4 only";
        }
        opened.Bind = AnyAddress(socketFamily, port);
    }
    if (!opened.Socket) {
        opened.ErrorBoxMessage = "Can't create socket";
        opened.LogLine = "Can\"t bind socket";
        opened.ListenerNote.reset();
    }
    return opened;
}

SocketAddress UdpClientFamily::HostOf(const SocketAddress& address) const {
    if (address.Family() != FamilyIpv6) {
        SocketAddress host = address;
        host.SetPort(0);
        return host;
    }
    Ipv6Bytes network = address.Ipv6();
    std::fill(network.begin() + 8, network.end(), uint8_t{0});
    return MakeIpv6Address(network, 0);
}

std::string UdpClientFamily::NewConnectionLine(uint16_t clientLocalPort, uint16_t serverLocalPort) const {
    return "New TCP/IP Connection CLocal : " + std::to_string(clientLocalPort) +
           " SLocal : " + std::to_string(serverLocalPort);
}

ClientFamily::ListenerIdentity UdpClientFamily::IdentifyListener(EndpointContext& context,
                                                                 const std::vector<SocketAddress>& bound) const {
    ListenerIdentity identity;
    std::vector<std::string> notes;
    const SocketAddress* atIpv4 = nullptr;
    const SocketAddress* atIpv6 = nullptr;
    for (const SocketAddress& local : bound) (local.Family() == FamilyIpv6 ? atIpv6 : atIpv4) = &local;
    // A socket on every IPv6 address serves IPv4 as well, unless told not to.
    const bool dualStack = atIpv6 && !atIpv4 && context.Settings.ListenAddresses.empty() &&
                           context.Settings.Listen == ListenFamilies::Both;
    if (atIpv4 || dualStack) {
        const SocketAddress& local = atIpv4 ? *atIpv4 : *atIpv6;
        // Listening at one address, the relay is named by it; on every
        // address, by the one the admin or the host name gives.
        std::optional<Ipv4Bytes> named;
        if (atIpv4 && atIpv4->Ipv4() != Ipv4Bytes{} && context.Settings.AdvertisedAddress.empty())
            named = atIpv4->Ipv4();
        else named = LookUpListenerAddress(context, notes);
        if (named) {
            identity.LocalAddrText = FormatDottedQuad(*named) + ":" + std::to_string(local.Port());
            identity.Lines.push_back("TCP/IP initialized  : " + identity.LocalAddrText);
        }
    }
    if (atIpv6) {
        const Ipv6Bytes named = atIpv6->Ipv6() != Ipv6Bytes{} && context.Settings.AdvertisedAddress6.empty()
                                    ? atIpv6->Ipv6()
                                    : LookUpListenerAddress6(context, notes);
        // Not a line of its own: the start-up lines stay as they were, and
        // the address shows in every reply that names the relay.
        identity.LocalAddrText6 = "[" + FormatIpv6(named) + "]:" + std::to_string(atIpv6->Port());
    }
    identity.Lines.insert(identity.Lines.end(), notes.begin(), notes.end());
    // Remote control is served on the UDP listener alone.
    identity.Lines.push_back(RemoteControlAccessLine(context.Settings.RemoteAllow));
    return identity;
}

}  // namespace relvane
