/*
 * Opens IPX sockets on the hub while one is set and hands every other request, and IPX before a
 * hub is set, to the wrapped factory. The hub pointer is only read or written under HubLock.
 */
#include "sockets/EndpointSocketFactory.h"

#include "ipx/IpxHubSocket.h"

namespace relvane {

void EndpointSocketFactory::SetHub(std::shared_ptr<IpxTunnelHub> hub) {
    std::lock_guard lock(HubLock);
    RunningHub = std::move(hub);
}

std::shared_ptr<IpxTunnelHub> EndpointSocketFactory::Hub() const {
    std::lock_guard lock(HubLock);
    return RunningHub;
}

std::unique_ptr<DatagramSocket> EndpointSocketFactory::OpenSocket(uint16_t family, SocketRole role) {
    if (family == FamilyIpx) {
        // The copy that Hub() takes under the lock is used outside it, so a concurrent SetHub
        // cannot change the hub this call opens on.
        if (std::shared_ptr<IpxTunnelHub> hub = Hub()) return IpxHubSocket::Open(std::move(hub));
    }
    return Inner.OpenSocket(family, role);
}

}  // namespace relvane
