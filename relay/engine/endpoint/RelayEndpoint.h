#pragma once
// What every relay endpoint shares: it lives on one event loop, faces the
// game clients on one address family (its client side) and game servers
// over UDP/IPv4 (its server side), takes received datagrams the same way,
// counts them, and reports through the window. The roles above it:
//   RelayListener       one per address family: looks at the traffic, keeps
//                       a flow per client, hands connections over, and
//                       carries QuakeWorld sessions as states of their flows
//   ConnectionEndpoint  one handed-over connection, relayed blind
//   QuakeWorldChild     a listener's follower on the QuakeWorld port
//
// Life: a role's Create() runs the set-up on the calling thread; the loop
// then keeps the endpoint (EventLoop::Keep) from its registration until it
// ends, and the endpoint ends by forgetting its sockets and letting the
// loop release it.
//
// Threads: the set-up on the creator's thread, everything else on the
// endpoint's loop's thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "CountedConnection.h"
#include "EndpointContext.h"
#include "PlatformSockets.h"
#include "SocketAddress.h"
#include "endpoint/UnexpectedSourceLog.h"
#include "family/ClientFamily.h"
#include "loop/EventLoop.h"

namespace relvane {

class RelayEndpoint {
public:
    RelayEndpoint(const RelayEndpoint&) = delete;
    RelayEndpoint& operator=(const RelayEndpoint&) = delete;

protected:
    RelayEndpoint(EndpointContext& context, uint16_t family, EventLoop& loop);
    // An endpoint that was counted leaves the count; one that was not resets
    // the datagram counters when no connection is live.
    ~RelayEndpoint();

    // A client datagram that passed the checks every endpoint makes.
    struct ClientDatagram {
        SocketAddress Source;
        size_t ReceivedLength = 0;           // the IPX prefix included
        std::span<const uint8_t> GameData;   // after the IPX prefix
        bool HasGameData = false;            // false: an IPX datagram shorter than its prefix
    };
    // The one way a received client datagram is taken: a failed receive and a
    // datagram from a source the endpoint does not serve (expected false) are
    // logged and dropped (nullopt); anything else is counted.
    std::optional<ClientDatagram> AcceptFromClient(const ReceiveSlot& slot, bool expected);
    // The same for a server datagram: true when it is to be relayed.
    bool AcceptFromServer(const ReceiveSlot& slot, bool expected);

    // Set-up: the pool's address for a fresh server-side socket; says so in
    // the log when it must be shared with a live connection.
    Ipv4Bytes ChooseSourceAddress();
    // The warning that a new player must share a source address with another.
    void LogEverySourceAddressInUse();
    // Set-up: the endpoint counts as a live connection until it ends.
    void CountAsConnection(const Ipv4Bytes& serverSideAddress);

    void Log(const std::string& message);
    // A line that a datagram from source caused, which anyone can send: a
    // role that limits such lines (the listener) passes it through its
    // limits; by default it is written.
    virtual void LogCausedBy(const SocketAddress& source, const std::string& message);
    // Called before every log line, so a role that gathers sends can let
    // them go first and lines come in the order of the datagrams.
    virtual void BeforeLogLine() {}
    // "Error : message WSAError : code", with the last socket error by
    // default. Handed to the window, which never keeps the loop waiting.
    void ErrorBox(const std::string& message);
    void ErrorBox(const std::string& message, int code);

    EndpointContext& Context;
    const ClientFamily& Family;
    EventLoop& Loop;

private:
    void DropUnexpected(const SocketAddress& source, const std::string& sourceText, uint16_t sourcePort);

    UnexpectedSourceLog UnexpectedSources;
    std::optional<CountedConnection> Counted;
};

}  // namespace relvane
