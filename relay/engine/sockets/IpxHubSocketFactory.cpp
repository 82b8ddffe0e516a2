/*
 * Opens IPX sockets on the hub whenever one is set; any other family, and IPX with no hub, goes to
 * the wrapped factory.
 */
#include "sockets/IpxHubSocketFactory.h"

#include "ipx/IpxHubSocket.h"

namespace relvane {

std::unique_ptr<DatagramSocket> IpxHubSocketFactory::OpenSocket(uint16_t family, SocketRole role, Ipv6Stack stack) {
    if (family == FamilyIpx) {
        if (IpxTunnelHub* hub = Hub()) return IpxHubSocket::Open(*hub);
    }
    return Inner.OpenSocket(family, role, stack);
}

}  // namespace relvane
