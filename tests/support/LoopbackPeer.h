#pragma once
// A UDP socket on 127.0.0.1 (or ::1) with a system-chosen port, playing a
// game client or a game server in tests.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PlatformSockets.h"
#include "SocketAddress.h"

namespace relvane::testing {

using Datagram = std::vector<uint8_t>;

struct Received {
    Datagram Data;
    SocketAddress From;
};

inline const Ipv4Bytes Loopback{127, 0, 0, 1};

inline SocketAddress LoopbackAddress(uint16_t port) { return MakeIpv4Address(Loopback, port); }

inline constexpr Ipv6Bytes Loopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

class LoopbackPeer {
public:
    LoopbackPeer();
    // Bound to another address of the loopback range (127.0.0.0/8), to play
    // a client on another host or network; see WhySourceAddressesCannotBeTold.
    explicit LoopbackPeer(const Ipv4Bytes& address);
    // Bound to 127.0.0.1, or to ::1 on an IPv6-only socket, to play a peer
    // reached over IPv6 (see WhyNoIpv6Loopback).
    enum class Family { Ipv4, Ipv6 };
    explicit LoopbackPeer(Family family);
    uint16_t Port() const { return LocalPort; }
    SocketAddress Address() const { return Bound; }

    // To port on the loopback address of the peer's own family.
    bool SendTo(uint16_t port, const Datagram& datagram);
    bool SendTo(const SocketAddress& to, const Datagram& datagram);
    // Waits up to limit for one datagram.
    std::optional<Received> Receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // True when nothing arrives within limit. Used only to show that a datagram
    // was not relayed, after a later event proved the relay handled it.
    bool NothingWithin(std::chrono::milliseconds limit);
    // Whether a fresh socket could bind 127.0.0.1:port now: false while
    // another socket holds the port on any address.
    static bool CanBind(uint16_t port);

private:
    void Open(const SocketAddress& bindTo);

    UdpSocket Socket;
    uint16_t LocalPort = 0;
    SocketAddress Bound;  // with LocalPort
};

Datagram Bytes(std::initializer_list<int> values);

// Why this system cannot show which local address a socket sends from, or
// nullopt when it can: it must refuse to bind an address it lacks and send
// from 127.0.0.2 when bound there. Wine binds such sockets to every address.
std::optional<std::string> WhySourceAddressesCannotBeTold();
Datagram TextDatagram(const std::string& text);

// Why this system cannot carry IPv6 datagrams over its loopback, or nullopt
// when it can: it must open an IPv6 socket and bind it to ::1.
std::optional<std::string> WhyNoIpv6Loopback();

}  // namespace relvane::testing
