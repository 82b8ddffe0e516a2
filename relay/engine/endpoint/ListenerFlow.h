#pragma once
// One client of a listener, before any hand-over: the server-side socket the
// listener gave it at its first datagram, so that the server sees each
// client at a port of its own and each reply finds its own client.

#include <chrono>
#include <cstdint>
#include <memory>

#include "SocketAddress.h"
#include "sockets/DatagramSocket.h"

namespace relvane {

struct ListenerFlow {
    using Clock = std::chrono::steady_clock;

    uint64_t Id = 0;                               // the key its socket is watched by; never reused
    SocketAddress Client;                          // as the listener receives it
    std::shared_ptr<DatagramSocket> ServerSocket;  // bound to SourceAddress, a port of its own
    Ipv4Bytes SourceAddress{};
    // Where its last datagram went: the target then. Replies are taken from
    // there alone.
    SocketAddress ServerAddr;
    Clock::time_point LastActive{};
};

}  // namespace relvane
