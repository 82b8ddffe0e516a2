#pragma once
// What every relay endpoint shares: one thread with two datagram sockets. Its
// client side faces the game clients (UDP/IPv4 or IPX), its server side one
// game server (always UDP/IPv4). The roles above it:
//   RelayListener              one per address family: looks at the traffic
//                              and hands connections over
//   ConnectionEndpoint         one handed-over connection, relayed blind
//   QuakeWorldSessionEndpoint  one QuakeWorld client's server side
//   QuakeWorldChild            a listener's follower on the QuakeWorld port
//
// Life: a role's Create() runs the set-up on the calling thread; the creator
// may then use the new endpoint (read its client port, put it in a table)
// before Start() hands it to a thread of its own. Whoever holds a shared_ptr
// keeps the object valid; the running thread holds one until its serving
// loop has ended. Sockets are shared_ptrs because a listener and its
// sessions share some: a socket closes when its last user lets go of it.
//
// Threads: the set-up and Start() run on the creator's thread, everything
// else on the endpoint's own, unless a role says otherwise.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "PlatformSockets.h"
#include "SocketAddress.h"
#include "endpoint/EndpointContext.h"
#include "endpoint/SpinBeforeSleep.h"
#include "endpoint/UnexpectedSourceLog.h"
#include "sockets/DatagramSocket.h"

namespace relvane {

class RelayEndpoint : public std::enable_shared_from_this<RelayEndpoint> {
public:
    virtual ~RelayEndpoint();
    RelayEndpoint(const RelayEndpoint&) = delete;
    RelayEndpoint& operator=(const RelayEndpoint&) = delete;

    // Creator's thread. Starts the serving loop on the endpoint's own thread.
    // When the platform refuses a thread, the endpoint ends at once, as if
    // it had served, and Start() returns false.
    bool Start();

    // Creator's thread, before Start(): whether the set-up left sockets to serve with.
    bool CanServe() const { return SetUpCompleted; }
    // Creator's thread, before Start(): the local address of the client side.
    std::optional<SocketAddress> ClientLocalAddress() const;

protected:
    RelayEndpoint(EndpointContext& context, uint16_t family, size_t stackBytes);

    // A client datagram that passed the checks every endpoint makes.
    struct ClientDatagram {
        SocketAddress Source;
        size_t ReceivedLength = 0;           // the IPX prefix included
        std::span<const uint8_t> GameData;   // after the IPX prefix
        bool HasGameData = false;            // false: an IPX datagram shorter than its prefix
    };
    // The one way a received client datagram is taken: a failed receive and a
    // stranger's datagram are logged and dropped (nullopt); anything else is
    // counted.
    std::optional<ClientDatagram> AcceptFromClient(const ReceiveSlot& slot);
    // The same for a server datagram: true when it is to be relayed.
    bool AcceptFromServer(const ReceiveSlot& slot);
    // An endpoint serves one peer on each side: datagrams from anyone else
    // are dropped before they are counted, classified or forwarded.
    virtual bool FromExpectedClient(const SocketAddress& source) const = 0;
    virtual bool FromExpectedServer(const SocketAddress& source) const = 0;

    // Set-up: the pool's address for a fresh server-side socket; says so in
    // the log when it must be shared with a live connection.
    Ipv4Bytes ChooseSourceAddress();
    std::shared_ptr<DatagramSocket> OpenSocket(uint16_t family, SocketRole role) const;
    // Set-up: both sockets are open and bound; the endpoint may serve.
    void SetUpComplete() { SetUpCompleted = true; }
    // Set-up: the endpoint counts in Connections, and its server side's
    // address as in use in the source-address pool, until it ends.
    void CountAsConnection();

    // Serves until the engine stops or a wait fails. This loop waits on the
    // two sockets; a role that watches more brings its own.
    virtual void ServingLoop();
    // The loop's wait, over the given sockets and the stop signal.
    WaitOutcome WaitAfterServing(const int* handles, size_t count);
    // The serving loop's parts for each role. Every ready socket is served in
    // each pass, the client's first.
    virtual bool WatchesClientSide() const { return true; }
    virtual void ServeClientSide() = 0;
    virtual void ServeServerSide() = 0;
    // Microseconds the next wait may last; -1: no limit.
    virtual int64_t WaitLimitMicroseconds() const = 0;
    // A wait timed out: true when the endpoint goes on serving all the same.
    virtual bool ServesOnAfterSilence() { return false; }
    // Releases what the endpoint holds, once its serving is over (or never
    // began); a role that holds more releases it, then calls this.
    virtual void EndServing();

    void Log(const std::string& message);
    // Called before every log line, so a role that gathers sends can let
    // them go first and lines come in the order of the datagrams.
    virtual void BeforeLogLine() {}
    // "Error : message WSAError : code", with the last socket error by default.
    void ErrorBox(const std::string& message);
    void ErrorBox(const std::string& message, int code);
    // The same box, handed to the window without waiting for it.
    void ErrorBoxWithoutWaiting(const std::string& message);

    std::string SourceText(const SocketAddress& source) const;
    uint16_t SourcePort(const SocketAddress& source) const;
    size_t PrefixLength() const;

    EndpointContext& Context;
    const uint16_t Family;
    std::shared_ptr<DatagramSocket> ServerSocket;  // none: not open
    std::shared_ptr<DatagramSocket> ClientSocket;  // none: not open
    SocketAddress ServerBind;                      // the server side's local address
    SocketAddress ClientBind;                      // the client side's local address

    SpinBeforeSleep Spin;  // the serving loop's own

private:
    void Execute();
    void DropUnexpected(const std::string& sourceText, uint16_t sourcePort, const SocketAddress& source);

    const size_t StackBytes;
    UnexpectedSourceLog UnexpectedSources;
    bool SetUpCompleted = false;
    bool Counted = false;  // included in Connections
};

}  // namespace relvane
