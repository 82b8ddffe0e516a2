/*
 * Serves clients on UDP over IPv4 alone: a bind address of the IPv4 family, one IPv4 socket per
 * role, and a listener name that comes from LookUpListenerAddress, with the socket supplying only
 * the port.
 */
#include "family/Ipv4ClientFamily.h"

#include "EndpointContext.h"
#include "endpoint/ListenerNamedAddress.h"
#include "protocol/RemoteAllowList.h"

namespace relvane {

SocketAddress Ipv4ClientFamily::BindAddress(uint16_t port) const {
    // Only the family and port are set; the address part stays as a default SocketAddress leaves
    // it.
    SocketAddress bind;
    bind.SetFamily(FamilyIpv4);
    bind.SetPort(port);
    return bind;
}

ClientFamily::OpenedSocket Ipv4ClientFamily::OpenClientSocket(EnginePlatform& factory, SocketRole role) const {
    OpenedSocket opened;
    opened.Socket = factory.OpenSocket(FamilyIpv4, role);
    // A failure fills both report texts; success leaves them empty, so the caller has nothing to
    // show.
    if (!opened.Socket) {
        opened.ErrorBoxMessage = "Can't create socket";
        opened.LogLine = "Can\"t bind socket";
    }
    return opened;
}

std::string Ipv4ClientFamily::NewConnectionLine(uint16_t clientLocalPort, uint16_t serverLocalPort) const {
    return "New TCP/IP Connection CLocal : " + std::to_string(clientLocalPort) +
           " SLocal : " + std::to_string(serverLocalPort);
}

ClientFamily::ListenerIdentity Ipv4ClientFamily::IdentifyListener(EndpointContext& context,
                                                                  const DatagramSocket& socket,
                                                                  SocketAddress& clientBind) const {
    ListenerIdentity identity;
    std::vector<std::string> notes;
    // LookUpListenerAddress appends its notes here; they go to the log after the initialized line,
    // whether or not an address was named.
    const std::optional<Ipv4Bytes> named = LookUpListenerAddress(context, notes);
    if (named) {
        // clientBind belongs to the caller: its address, and below it its port, are changed in
        // place.
        clientBind.SetIpv4(*named);
        // With listening port 0 the system chose one; name that one, not 0.
        if (const std::optional<SocketAddress> local = socket.LocalAddress()) clientBind.SetPort(local->Port());
        identity.LocalAddrText = FormatDottedQuad(*named) + ":" + std::to_string(clientBind.Port());
        identity.Lines.push_back("TCP/IP initialized  : " + identity.LocalAddrText);
    }
    identity.Lines.insert(identity.Lines.end(), notes.begin(), notes.end());
    // Remote control is served on the IPv4 listener alone.
    identity.Lines.push_back(RemoteControlAccessLine(context.Settings.RemoteAllow));
    return identity;
}

}  // namespace relvane
