#pragma once
// The relay's own node on the IPX tunnel: which of its socket numbers are
// bound, and the hand-over of datagrams that the hub routes to them. Each
// bound socket number has the sending end of a local datagram pair; the
// socket that bound it waits on the other end, beside its UDP socket.
//
// The relay's node is 00:00:00:00:00:01 on network 0. A tunnelled machine's
// node is the IPv4 address and UDP port it registered from; this one would
// be address 0.0.0.0 port 1, which the hub never accepts as a machine's, so
// the two can never be equal.
//
// Thread-safe: the hub's loop delivers while endpoints on any loop bind and
// unbind; one lock guards the socket table, and nothing waits under it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "ipx/IpxTunnelHeader.h"
#include "PlatformSockets.h"
#include "SocketAddress.h"

namespace relvane {

class IpxRelayNode {
public:
    static constexpr IpxNetwork Network{0, 0, 0, 0};
    static constexpr IpxNode Node{0, 0, 0, 0, 0, 1};
    // Socket numbers handed out when a socket binds number 0, as IPX's
    // dynamic sockets are.
    static constexpr uint16_t FirstDynamicSocket = 0x4000;
    static constexpr uint16_t LastDynamicSocket = 0x7FFF;

    // Binds socketNumber (0: a free dynamic one) to deliveryEnd. Returns the
    // number bound, or nullopt when it is taken, is the hub's own echo
    // socket, or no dynamic number is free.
    std::optional<uint16_t> Bind(uint16_t socketNumber, LocalDatagramEnd deliveryEnd);
    void Unbind(uint16_t socketNumber);

    enum class Delivery { Delivered, NoSocket, Full };
    // Hands one datagram to the socket bound to socketNumber, with the
    // source address's record in front. Never waits: a socket whose queue is
    // full loses the datagram.
    Delivery Deliver(uint16_t socketNumber, const SocketAddress& source, std::span<const uint8_t> data);

private:
    std::optional<uint16_t> FreeDynamicSocket();  // under Lock

    std::mutex Lock;
    std::unordered_map<uint16_t, LocalDatagramEnd> Sockets;  // guarded by Lock
    uint16_t NextDynamic = FirstDynamicSocket;               // guarded by Lock
};

}  // namespace relvane
