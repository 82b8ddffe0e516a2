#include "IpxHubSocketFactory.h"

#include "IpxHubSocket.h"

namespace relvane {

void IpxHubSocketFactory::SetHub(std::shared_ptr<IpxTunnelHub> hub) {
    std::lock_guard lock(HubLock);
    RunningHub = std::move(hub);
}

std::shared_ptr<IpxTunnelHub> IpxHubSocketFactory::Hub() const {
    std::lock_guard lock(HubLock);
    return RunningHub;
}

std::unique_ptr<DatagramSocket> IpxHubSocketFactory::OpenSocket(uint16_t family, SocketRole role) {
    if (family == FamilyIpx) {
        if (std::shared_ptr<IpxTunnelHub> hub = Hub()) return IpxHubSocket::Open(std::move(hub));
    }
    return Inner.OpenSocket(family, role);
}

}  // namespace relvane
