/*
 * Keeps the listener's bound sockets together with their families, picks the one that answers a
 * given client, and sends from the shared reply buffer with the family's prefix written in front.
 */
#include "endpoint/ListenerClientSide.h"

#include <algorithm>

namespace relvane {

void ListenerClientSide::TakeSocket(std::unique_ptr<DatagramSocket> socket, const SocketAddress& bound) {
    Sockets.push_back({std::move(socket), bound.Family()});
}

DatagramSocket& ListenerClientSide::ListeningFor(const SocketAddress& client) {
    for (BoundSocket& bound : Sockets)
        if (bound.Family == client.Family()) return *bound.Socket;
    // There must be at least one socket: with none, front() has nothing to return.
    return *Sockets.front().Socket;
}

std::optional<SocketAddress> ListenerClientSide::LocalAddress() const {
    if (Sockets.empty()) return std::nullopt;
    return Sockets.front().Socket->LocalAddress();
}

bool ListenerClientSide::SendBuffered(size_t length, const SocketAddress& client) {
    // Outgoing clamps length to the buffer's capacity and zeroes the prefix room just before the
    // datagram.
    const std::span<const uint8_t> outgoing = Buffer.Outgoing(length, Family.PrefixLength());
    return ListeningFor(client).SendTo(outgoing.data(), outgoing.size(), client) >= 0;
}

bool ListenerClientSide::Send(std::span<const uint8_t> datagram, const SocketAddress& client) {
    // An oversized datagram is refused, not cut short by Outgoing's clamp. Copying in overwrites
    // any reply still held in the buffer.
    if (datagram.size() > Buffer.Capacity()) return false;
    std::copy(datagram.begin(), datagram.end(), Buffer.Datagrams());
    return SendBuffered(datagram.size(), client);
}

}  // namespace relvane
