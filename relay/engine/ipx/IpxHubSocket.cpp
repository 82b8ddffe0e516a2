/*
 * Open makes the local pair, and Bind hands its delivery end to the relay node under a socket
 * number. Reads come from the incoming end, sends go straight to the hub, and Close undoes Bind
 * and closes both ends.
 */
#include "ipx/IpxHubSocket.h"

#include <utility>

namespace relvane {

std::unique_ptr<IpxHubSocket> IpxHubSocket::Open(IpxTunnelHub& hub) {
    std::optional<std::pair<LocalDatagramEnd, LocalDatagramEnd>> pair = LocalDatagramEnd::OpenPair();
    if (!pair) return nullptr;
    return std::unique_ptr<IpxHubSocket>(
        new IpxHubSocket(hub, std::move(pair->first), std::move(pair->second)));
}

IpxHubSocket::IpxHubSocket(IpxTunnelHub& hub, LocalDatagramEnd incoming, LocalDatagramEnd delivery)
    : Hub(hub), Incoming(std::move(incoming)), Delivery(std::move(delivery)) {}

IpxHubSocket::~IpxHubSocket() { Close(); }

bool IpxHubSocket::Bind(const SocketAddress& local) {
    // A second Bind, or one after Close, is refused.
    if (Bound || !Incoming.IsValid()) return false;
    const std::optional<uint16_t> number = Hub.RelayNode().Bind(local.IpxSocketNumber(), std::move(Delivery));
    if (!number) return false;
    SocketNumber = *number;
    Bound = true;
    return true;
}

std::optional<SocketAddress> IpxHubSocket::LocalAddress() const {
    if (!Incoming.IsValid()) return std::nullopt;
    return IpxSocketAddress(IpxEnd{IpxRelayNode::Network, IpxRelayNode::Node, SocketNumber});
}

int IpxHubSocket::ReceiveFrom(uint8_t* buffer, size_t capacity, SocketAddress& source) {
    SocketAddress from;
    // source is written only on success, so a failed receive leaves the caller's address as it
    // was.
    const int received = Incoming.Receive(from.Bytes, buffer, capacity);
    if (received >= 0) source = from;
    return received;
}

int IpxHubSocket::SendTo(const uint8_t* data, size_t length, const SocketAddress& destination) {
    if (!Incoming.IsValid()) return -1;
    return Hub.SendFromRelay(SocketNumber, destination, {data, length});
}

bool IpxHubSocket::Close() {
    // Bound is cleared after unbinding, so the destructor's Close, coming after an explicit one,
    // does not unbind the number again.
    if (Bound) Hub.RelayNode().Unbind(SocketNumber);
    Bound = false;
    Delivery.Close();
    return Incoming.Close();
}

}  // namespace relvane
