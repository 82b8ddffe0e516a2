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
// Life, the same for every role: its Create() runs the set-up on the calling
// thread; Start() hands it to its loop, which keeps it (EventLoop::Keep)
// from its registration there until End(), when it forgets its sockets and
// lets the loop release it. An endpoint whose set-up failed never registers.
//
// Threads: the set-up and Start() on the creator's thread, everything else
// on the endpoint's loop's thread. The listener's parts (its flows, sessions
// and hand-overs) report through Log and ErrorBox on that thread too.

#include <cstddef>
#include <cstdint>
#include <memory>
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
#include "loop/LoopResident.h"

namespace relvane {

class RelayEndpoint : public LoopResident, public std::enable_shared_from_this<RelayEndpoint> {
public:
    RelayEndpoint(const RelayEndpoint&) = delete;
    RelayEndpoint& operator=(const RelayEndpoint&) = delete;

    // Creator's thread, before Start(): whether the set-up left sockets to serve with.
    bool CanServe() const { return SetUpCompleted; }
    // Creator's thread: hands the endpoint to its loop, which serves it from
    // its next turn on. An endpoint that cannot serve just ends. Work queued
    // after the loop ended is dropped, and the endpoint with it.
    void Start();

    // Loop thread (or the creator's during the set-up).
    void Log(const std::string& message);
    // A line that a datagram from source caused, which anyone can send: a
    // role that limits such lines (the listener) passes it through its
    // limits; by default it is written.
    virtual void LogCausedBy(const SocketAddress& source, const std::string& message);
    // A send failed with the socket library's code: to a game server
    // (target), or to a game client, whose address anyone can forge. A role
    // that reports failures once (SendFailureReport) says so; by default
    // the log gets "Server Send Error", the client's failure an error box.
    virtual void ServerSendFailed(const SocketAddress& target, int errorCode);
    virtual void ClientSendFailed(const SocketAddress& client, int errorCode);
    // "Error : message WSAError : code", with the last socket error by
    // default. Handed to the window, which never keeps the loop waiting.
    void ErrorBox(const std::string& message);
    void ErrorBox(const std::string& message, int code);
    // The warning that a new player must share a source address with another.
    void LogEverySourceAddressInUse();

    // A received server datagram: a failed receive and a datagram from a
    // source the endpoint does not serve (expected false) are logged and
    // dropped (false); anything else is counted, and true.
    bool AcceptFromServer(const ReceiveSlot& slot, bool expected);

    // "address:port" of a client-side address, in the family's own text,
    // and of a server-side one.
    std::string EndpointText(const SocketAddress& address) const;
    static std::string ServerEndpointText(const SocketAddress& address);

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

    // Set-up: the pool's address (port 0) for a fresh server-side socket
    // towards a server of family; says so in the log when it must be shared
    // with a live connection.
    SocketAddress ChooseSourceAddress(uint16_t family);
    // Set-up: the endpoint counts as a live connection until it ends;
    // serverSideAddress is its server-side socket's local address.
    void CountAsConnection(const SocketAddress& serverSideAddress);
    // Set-up: the endpoint has sockets to serve with.
    void SetUpDone() { SetUpCompleted = true; }

    // Loop thread: the role watches its sockets (false: the loop refused
    // one); it stops serving by forgetting every one it watched and
    // cancelling its timers.
    virtual bool WatchSockets() = 0;
    virtual void StopServing() = 0;
    // Loop thread: the endpoint serves from now on.
    virtual void OnRegistered() {}
    // Loop thread: the endpoint's last act; the loop lets go of it here.
    void End();
    bool IsRegistered() const { return Registered; }
    // The same, listed for the status endpoint as description says.
    void CountAsConnection(const SocketAddress& serverSideAddress, ConnectionDescription description);

    // Called before every log line, so a role that gathers sends can let
    // them go first and lines come in the order of the datagrams.
    virtual void BeforeLogLine() {}

    EndpointContext& Context;
    const ClientFamily& Family;
    EventLoop& Loop;

private:
    void Register();
    void NoteSendError(const std::string& message);
    void DropUnexpected(const SocketAddress& source, const std::string& sourceText, uint16_t sourcePort);

    bool SetUpCompleted = false;
    bool Registered = false;

    UnexpectedSourceLog UnexpectedSources;
    std::optional<CountedConnection> Counted;
};

}  // namespace relvane
