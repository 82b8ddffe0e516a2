#include "ipx/IpxRelayNode.h"

#include <utility>

namespace relvane {

std::optional<uint16_t> IpxRelayNode::Bind(uint16_t socketNumber, LocalDatagramEnd deliveryEnd) {
    std::lock_guard lock(Lock);
    if (socketNumber == 0) {
        const std::optional<uint16_t> free = FreeDynamicSocket();
        if (!free) return std::nullopt;
        socketNumber = *free;
    }
    // The echo socket is the hub's: registrations and pings.
    if (socketNumber == IpxTunnelHeader::EchoSocket || Sockets.contains(socketNumber)) return std::nullopt;
    Sockets.emplace(socketNumber, std::move(deliveryEnd));
    return socketNumber;
}

std::optional<uint16_t> IpxRelayNode::FreeDynamicSocket() {
    // Round the range, so that a number just given up is the last to come
    // back and late datagrams for an ended connection find no new one.
    constexpr int RangeSize = LastDynamicSocket - FirstDynamicSocket + 1;
    for (int tried = 0; tried < RangeSize; ++tried) {
        const uint16_t candidate = NextDynamic;
        NextDynamic = candidate == LastDynamicSocket ? FirstDynamicSocket : static_cast<uint16_t>(candidate + 1);
        if (!Sockets.contains(candidate)) return candidate;
    }
    return std::nullopt;
}

void IpxRelayNode::Unbind(uint16_t socketNumber) {
    LocalDatagramEnd released;
    {
        std::lock_guard lock(Lock);
        const auto found = Sockets.find(socketNumber);
        if (found == Sockets.end()) return;
        released = std::move(found->second);
        Sockets.erase(found);
    }
    // Closed here, outside the lock.
}

IpxRelayNode::Delivery IpxRelayNode::Deliver(uint16_t socketNumber, const SocketAddress& source,
                                             std::span<const uint8_t> data) {
    std::lock_guard lock(Lock);
    const auto found = Sockets.find(socketNumber);
    if (found == Sockets.end()) return Delivery::NoSocket;
    return found->second.SendNow(source.Bytes, data) ? Delivery::Delivered : Delivery::Full;
}

}  // namespace relvane
