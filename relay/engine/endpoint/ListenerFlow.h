#pragma once
// One client of a listener, from its first datagram to its end: the
// server-side socket the listener gave it then, so that the server sees each
// client at a port of its own and each reply finds its own client. A flow
// ends quiet, or by a hand-over: a connection endpoint takes its socket
// over open; a QuakeWorld acceptance makes the flow itself the client's
// session (Session), on the same socket.
//
// Listener's loop thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "SocketAddress.h"
#include "loop/ReadinessCallback.h"
#include "quakeworld/QuakeWorldSession.h"
#include "sockets/DatagramSocket.h"

namespace relvane {

struct ListenerFlow {
    using Clock = std::chrono::steady_clock;

    uint64_t Id = 0;                               // never reused
    SocketAddress Client;                          // as the listener receives it
    SocketAddress Host;                            // Client without its port
    std::unique_ptr<DatagramSocket> ServerSocket;  // bound to SourceAddress, a port of its own
    uint16_t ServerFamily = FamilyIpv4;            // ServerSocket's: the target's family at the start
    SocketAddress SourceAddress;                   // from the pool, of ServerFamily, port 0
    // Where its last datagram went: the target then. Replies are taken from
    // there (and, in a session, from the session's server).
    SocketAddress ServerAddr;
    Clock::time_point LastActive{};
    std::optional<QuakeWorldSession> Session;
    // A connection request waits for its answer: the flow holds its source
    // address in the pool, and does not give way at the flow bound, until
    // the server answers or ReservationTimer fires.
    bool Reserved = false;
    std::optional<uint64_t> ReservationTimer;
    // The qport the client's QuakeWorld connect named.
    std::optional<uint16_t> Qport;
    ReadinessCallback Readiness;  // what the loop calls when ServerSocket is readable
};

}  // namespace relvane
