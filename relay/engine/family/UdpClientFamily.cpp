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

ClientFamily::OpenedSocket UdpClientFamily::OpenClientSocket(EnginePlatform& factory, ListenFamilies listen,
                                                             SocketRole role, uint16_t port) const {
    OpenedSocket opened;
    uint16_t socketFamily = listen == ListenFamilies::Ipv4 ? FamilyIpv4 : FamilyIpv6;
    opened.Socket = factory.OpenSocket(socketFamily, role,
                                       listen == ListenFamilies::Ipv6 ? Ipv6Stack::Ipv6Only : Ipv6Stack::DualStack);
    if (!opened.Socket && listen == ListenFamilies::Both &&
        LastSocketError() == SocketErrorCode(SocketError::FamilyNotSupported)) {
        // A machine without IPv6 still serves IPv4.
        socketFamily = FamilyIpv4;
        opened.Socket = factory.OpenSocket(FamilyIpv4, role, Ipv6Stack::DualStack);
        if (opened.Socket) opened.ListenerNote = "IPv6 is not available here: clients reach the relay over IPv4 only";
    }
    if (!opened.Socket) {
        opened.ErrorBoxMessage = "Can't create socket";
        opened.LogLine = "Can\"t bind socket";
        opened.ListenerNote.reset();
        return opened;
    }
    opened.Bind = AnyAddress(socketFamily, port);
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
                                                                 const DatagramSocket& socket,
                                                                 SocketAddress& clientBind) const {
    ListenerIdentity identity;
    std::vector<std::string> notes;
    // With listening port 0 the system chose one; name that one, not 0.
    const std::optional<SocketAddress> local = socket.LocalAddress();
    const uint16_t port = local ? local->Port() : clientBind.Port();
    const bool servesIpv6 = clientBind.Family() == FamilyIpv6;
    const bool servesIpv4 = !servesIpv6 || context.Settings.Listen == ListenFamilies::Both;
    if (servesIpv4) {
        if (const std::optional<Ipv4Bytes> named = LookUpListenerAddress(context, notes)) {
            identity.LocalAddrText = FormatDottedQuad(*named) + ":" + std::to_string(port);
            identity.Lines.push_back("TCP/IP initialized  : " + identity.LocalAddrText);
            // The relay names itself by its IPv4 address where it has one.
            if (!servesIpv6) clientBind.SetIpv4(*named);
        }
    }
    if (servesIpv6) {
        const Ipv6Bytes named = LookUpListenerAddress6(context, notes);
        // Not a line of its own: the start-up lines stay as they were, and
        // the address shows in every reply that names the relay.
        identity.LocalAddrText6 = "[" + FormatIpv6(named) + "]:" + std::to_string(port);
    }
    clientBind.SetPort(port);
    identity.Lines.insert(identity.Lines.end(), notes.begin(), notes.end());
    // Remote control is served on the UDP listener alone.
    identity.Lines.push_back(RemoteControlAccessLine(context.Settings.RemoteAllow));
    return identity;
}

}  // namespace relvane
