#pragma once
// A relay endpoint: one thread with two datagram sockets. Its client side
// faces the game clients (UDP/IPv4 or IPX), its server side one game server
// (always UDP/IPv4). A listener (one per address family) takes the target
// from the window for every client datagram and looks at the traffic; a
// connection endpoint relays one handed-over connection without looking.
//
// A QuakeWorld session (CreateSession) is a connection endpoint whose client
// side is its listener's: the listener reads the client's datagrams and
// passes them on through the session's server socket, and the session sends
// the server's datagrams to the client from the port the client talks to.
//
// Life: Create() runs the set-up on the calling thread; the creator may then
// use the new endpoint (read its client port, make it a QuakeWorld child)
// before Start() hands it to a thread of its own. Whoever holds a shared_ptr
// keeps the object valid; the running thread holds one until its serving loop
// has ended. Sockets are shared_ptrs because a listener and its sessions
// share some: a socket closes when its last user lets go of it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "endpoint/DatagramBatch.h"
#include "endpoint/DatagramBuffer.h"
#include "sockets/DatagramSocket.h"
#include "quakeworld/QuakeWorldSession.h"
#include "quakeworld/QuakeWorldSessionTable.h"
#include "SocketAddress.h"
#include "endpoint/SpinBeforeSleep.h"
#include "endpoint/UnexpectedSourceLog.h"

namespace relvane {

class RelayEngine;

class RelayEndpoint : public std::enable_shared_from_this<RelayEndpoint> {
public:
    // Ports are host values; 0 lets the system choose. serverLocalAddress is
    // the local address of the server side (a handed-over socket keeps its
    // own); none: the engine's source-address pool chooses.
    static std::shared_ptr<RelayEndpoint> Create(RelayEngine& engine, const SocketAddress& aClient,
                                                 uint16_t clientLocalPort, const SocketAddress& aServer,
                                                 uint16_t serverLocalPort, uint16_t family, bool isListener,
                                                 std::optional<Ipv4Bytes> serverLocalAddress = std::nullopt);
    // A QuakeWorld session for session->Client, created by a listener on its
    // own thread: clientSocket is the listener's client side, the server side
    // is session->ServerSocket. The creator adds the session to table before
    // Start(); the session removes itself when it ends.
    static std::shared_ptr<RelayEndpoint> CreateSession(RelayEngine& engine, std::shared_ptr<DatagramSocket> clientSocket,
                                                        std::shared_ptr<QuakeWorldSession> session,
                                                        std::shared_ptr<QuakeWorldSessionTable> table, uint16_t family);
    ~RelayEndpoint();
    RelayEndpoint(const RelayEndpoint&) = delete;
    RelayEndpoint& operator=(const RelayEndpoint&) = delete;

    // Starts the serving loop on the endpoint's own thread (creator's thread).
    // When the platform refuses a thread, the endpoint ends at once, as if
    // it had served, and Start() returns false.
    bool Start();

    // Creator's thread, before Start(): whether the set-up left sockets to serve with.
    bool CanServe() const { return SetUpCompleted; }
    // Creator's thread, before Start(): the local address of the client side.
    std::optional<SocketAddress> ClientLocalAddress() const;
    // Safe to call from other threads: a listener re-points its QuakeWorld
    // child to a client, makes it follow the server's source and removes its
    // idle time-out, all three under ChildLock.
    void FollowQuakeWorldClient(const SocketAddress& client);

    bool IsListenerEndpoint() const { return IsListener; }

private:
    friend class RelayEngine;  // runs Execute() on the endpoint's own thread

    RelayEndpoint(RelayEngine& engine, uint16_t family, bool isListener);

    void SetUp(const SocketAddress& aClient, uint16_t clientLocalPort, const SocketAddress& aServer,
               uint16_t serverLocalPort, std::optional<Ipv4Bytes> serverLocalAddress);
    void SetUpSession(std::shared_ptr<DatagramSocket> clientSocket, std::shared_ptr<QuakeWorldSession> session,
                      std::shared_ptr<QuakeWorldSessionTable> table);
    void CompleteSetUp(const SocketAddress& aClient, const SocketAddress& aServer);
    // The pool's address for a fresh server-side socket; says so in the log
    // when it must be shared with a live connection.
    Ipv4Bytes ChooseSourceAddress();
    bool OpenClientSocket(uint16_t clientLocalPort);
    void IdentifyListener();
    void IdentifyConnection();

    void Execute();
    // The wait of the serving loop, over the given sockets and the stop signal.
    WaitOutcome WaitAfterServing(const int* handles, size_t count);
    // Microseconds the next wait may last; -1: no limit.
    int64_t WaitLimitMicroseconds() const;
    void EndServing();
    // Session only: whether a wait that timed out ends the session.
    bool SessionEndsForSilence();
    // Listener: one datagram per ready socket per pass.
    void HandleClientPacket();
    void HandleServerPacket();
    // Connection endpoint and session: what is waiting, up to a batch, per
    // ready socket per pass; each datagram is judged, counted and logged as
    // one alone, and the forwarded ones leave in one send per peer.
    void ServeClientBatch();
    void ServeServerBatch();
    void TakeClientDatagram(size_t index);
    void TakeServerDatagram(size_t index);
    // Sends what the batch has queued; called before every log line of a
    // batch, so that lines come in the order of the datagrams.
    void FlushToServer();
    void FlushToClient();
    bool ResolveTarget();
    // An endpoint serves one peer on each side: datagrams from anyone else
    // are dropped before they are counted, classified or forwarded.
    bool FromExpectedClient(const SocketAddress& source) const;
    bool FromExpectedServer(const SocketAddress& source) const;
    void DropUnexpected(const std::string& sourceText, uint16_t sourcePort, const SocketAddress& source);
    void SendToServer(std::span<const uint8_t> gameData);
    // Sends the first length bytes of Buffer's datagram area to client, with
    // the IPX prefix in front on IPX.
    bool SendBufferedToClient(size_t length, const SocketAddress& client);
    std::shared_ptr<DatagramSocket> OpenSocket(uint16_t family, bool clientSide) const;

    // Listener-only steps.
    bool ClassifyClientPacket(std::span<const uint8_t> gameData, size_t receivedLength, const SocketAddress& source);
    void StartOrRepointQuakeWorldChild(const SocketAddress& source);
    void HandleRemoteControl(std::span<const uint8_t> gameData, const SocketAddress& from);
    bool PassToSession(std::span<const uint8_t> gameData, bool hasGameData, const SocketAddress& source);
    void NoteQuakeWorldAsker(std::span<const uint8_t> gameData, const SocketAddress& source);
    std::optional<size_t> ClassifyServerPacket(size_t length, const SocketAddress& source);
    std::optional<size_t> ConnectionHandOver(size_t length, const SocketAddress& source);
    std::optional<size_t> QuakeWorldHandOver(size_t length, const SocketAddress& source);
    SocketAddress QuakeWorldReplyClient();
    std::optional<uint16_t> CloseServerSocketForHandOver();
    bool OpenListenerServerSocket();

    void Log(const std::string& message);
    void ErrorBox(const std::string& message);
    void ErrorBox(const std::string& message, int code);

    std::string SourceText(const SocketAddress& source) const;
    uint16_t SourcePort(const SocketAddress& source) const;
    size_t PrefixLength() const { return Family == FamilyIpx ? DatagramBuffer::PrefixRoom : 0; }

    RelayEngine& Engine;
    std::shared_ptr<DatagramSocket> ServerSocket;  // none: not open
    std::shared_ptr<DatagramSocket> ClientSocket;  // none: not open; a session's is its listener's
    SocketAddress ServerAddr;
    SocketAddress ServerBind;
    SocketAddress ClientBind;
    std::chrono::microseconds IdleTimeout{0};
    // Allocated by the set-up, freed when serving ends: a listener's Buffer,
    // or the Batch of any other endpoint.
    std::optional<DatagramBuffer> Buffer;
    std::optional<DatagramBatch> Batch;
    SocketAddress BatchClient;  // where the sends queued in Batch for the client go
    const bool IsListener;
    const uint16_t Family;
    std::string LocalAddrText;
    UnexpectedSourceLog UnexpectedSources;
    SpinBeforeSleep Spin;  // the serving loop's own
    std::shared_ptr<RelayEndpoint> QwChild;
    // Listener: its clients' QuakeWorld sessions. Session: its listener's
    // table, which it leaves when it ends.
    std::shared_ptr<QuakeWorldSessionTable> Sessions;
    // Listener only: the last client, without a session, that asked to
    // connect; the challenge or acceptance that answers it is its own.
    std::optional<SocketAddress> QuakeWorldAsker;
    // Session only: what it shares with its listener; none on other endpoints.
    std::shared_ptr<QuakeWorldSession> OwnSession;
    bool SetUpCompleted = false;  // both sockets open and bound
    bool Counted = false;         // included in Connections

    // Written by the listener of a QuakeWorld child while the child runs.
    mutable std::mutex ChildLock;
    SocketAddress ClientAddr;                                // guarded by ChildLock
    std::optional<std::chrono::microseconds> WaitTimeout;    // guarded by ChildLock; none: no limit
    bool FollowServer = false;                               // guarded by ChildLock
};

}  // namespace relvane
