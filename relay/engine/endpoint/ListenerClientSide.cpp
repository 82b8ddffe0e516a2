#include "endpoint/ListenerClientSide.h"

#include <algorithm>

namespace relvane {

std::optional<SocketAddress> ListenerClientSide::LocalAddress() const {
    if (!Socket) return std::nullopt;
    return Socket->LocalAddress();
}

bool ListenerClientSide::SendBuffered(size_t length, const SocketAddress& client) {
    const std::span<const uint8_t> outgoing = Buffer.Outgoing(length, Family.PrefixLength());
    return Socket->SendTo(outgoing.data(), outgoing.size(), client) >= 0;
}

bool ListenerClientSide::Send(std::span<const uint8_t> datagram, const SocketAddress& client) {
    if (datagram.size() > Buffer.Capacity()) return false;
    std::copy(datagram.begin(), datagram.end(), Buffer.Datagrams());
    return SendBuffered(datagram.size(), client);
}

}  // namespace relvane
