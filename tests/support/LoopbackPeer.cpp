#include "LoopbackPeer.h"

#include <stdexcept>

namespace relvane::testing {

LoopbackPeer::LoopbackPeer() : LoopbackPeer(Loopback) {}

LoopbackPeer::LoopbackPeer(const Ipv4Bytes& address) { Open(MakeIpv4Address(address, 0)); }

LoopbackPeer::LoopbackPeer(Family family) {
    Open(family == Family::Ipv6 ? MakeIpv6Address(Loopback6, 0) : LoopbackAddress(0));
}

void LoopbackPeer::Open(const SocketAddress& bindTo) {
    Socket = bindTo.Family() == FamilyIpv6 ? UdpSocket::Open(FamilyIpv6, Ipv6Stack::Ipv6Only) : UdpSocket::Open(FamilyIpv4);
    if (!Socket.IsValid() || !Socket.Bind(bindTo)) throw std::runtime_error("loopback socket");
    LocalPort = Socket.LocalAddress()->Port();
    Bound = bindTo;
    Bound.SetPort(LocalPort);
}

bool LoopbackPeer::SendTo(uint16_t port, const Datagram& datagram) {
    return SendTo(Bound.Family() == FamilyIpv6 ? MakeIpv6Address(Loopback6, port) : LoopbackAddress(port), datagram);
}

bool LoopbackPeer::SendTo(const SocketAddress& to, const Datagram& datagram) {
    return Socket.SendTo(datagram.data(), datagram.size(), to) == static_cast<int>(datagram.size());
}

std::optional<Received> LoopbackPeer::Receive(std::chrono::milliseconds limit) {
    const WaitOutcome outcome =
        WaitReadable({&Socket}, nullptr, std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
    if (outcome.Result != WaitOutcome::Kind::Ready) return std::nullopt;
    Received received;
    received.Data.resize(65536);
    const int length = Socket.ReceiveFrom(received.Data.data(), received.Data.size(), received.From);
    if (length < 0) return std::nullopt;
    received.Data.resize(static_cast<size_t>(length));
    return received;
}

bool LoopbackPeer::NothingWithin(std::chrono::milliseconds limit) { return !Receive(limit).has_value(); }

std::optional<std::string> WhySourceAddressesCannotBeTold() {
    UdpSocket foreign = UdpSocket::Open(FamilyIpv4);
    if (foreign.Bind(MakeIpv4Address({192, 0, 2, 1}, 0)))
        return "this system binds a socket to 192.0.2.1, an address it lacks (Wine binds it to every address)";
    UdpSocket second = UdpSocket::Open(FamilyIpv4);
    if (!second.Bind(MakeIpv4Address({127, 0, 0, 2}, 0))) return "this system cannot bind 127.0.0.2";
    LoopbackPeer peer;
    const uint8_t byte = 1;
    if (second.SendTo(&byte, 1, peer.Address()) != 1) return "this system cannot send from 127.0.0.2";
    const std::optional<Received> received = peer.Receive();
    if (!received || received->From.Ipv4() != Ipv4Bytes{127, 0, 0, 2})
        return "a socket bound to 127.0.0.2 sends from another address here (Wine binds it to every address)";
    return std::nullopt;
}

bool LoopbackPeer::CanBind(uint16_t port) {
    UdpSocket probe = UdpSocket::Open(FamilyIpv4);
    return probe.IsValid() && probe.Bind(LoopbackAddress(port));
}

Datagram Bytes(std::initializer_list<int> values) {
    Datagram datagram;
    for (int value : values) datagram.push_back(static_cast<uint8_t>(value));
    return datagram;
}

Datagram TextDatagram(const std::string& text) { return Datagram(text.begin(), text.end()); }

std::optional<std::string> WhyNoIpv6Loopback() {
    UdpSocket probe = UdpSocket::Open(FamilyIpv6, Ipv6Stack::Ipv6Only);
    if (!probe.IsValid()) return "this system opens no IPv6 socket: " + SocketErrorText(LastSocketError());
    if (!probe.Bind(MakeIpv6Address(Loopback6, 0)))
        return "this system has no IPv6 loopback address ::1: " + SocketErrorText(LastSocketError());
    return std::nullopt;
}

}  // namespace relvane::testing
