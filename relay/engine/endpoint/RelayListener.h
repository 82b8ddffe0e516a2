#pragma once
// A listener: one per address family, on the relay's listening port. Every
// client sends here first. For each client datagram it takes the target from
// the window, classifies the datagram and forwards it from its one
// server-side socket; it classifies the server's replies and sends them to
// the client that sent last. Two replies hand a client over:
//   - a connection-accepted reply: the server-side socket, with its port,
//     goes to a new ConnectionEndpoint, and the listener opens a fresh one;
//   - a QuakeWorld challenge or acceptance: the socket goes to the client's
//     QuakeWorldSessionEndpoint; from then on the listener passes the
//     client's datagrams straight to it.
// It answers remote-control requests itself and starts the QuakeWorld child.
// A listener runs until the relay ends.
//
// Threads: Create() on the UI thread (or a test's), everything else on the
// listener's own thread. Nothing of it is touched by another thread: what it
// shares lives in the session table, the child and the engine's context,
// each with its own guard.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "SocketAddress.h"
#include "endpoint/DatagramBuffer.h"
#include "endpoint/QuakeWorldChild.h"
#include "endpoint/RelayEndpoint.h"
#include "quakeworld/QuakeWorldSessionTable.h"

namespace relvane {

class RelayListener final : public RelayEndpoint {
public:
    // family is FamilyIpv4 or FamilyIpx; localPort 0 lets the system choose.
    static std::shared_ptr<RelayListener> Create(EndpointContext& context, uint16_t family, uint16_t localPort);

private:
    RelayListener(EndpointContext& context, uint16_t family);

    void SetUp(uint16_t localPort);
    bool OpenClientSocket(uint16_t localPort);
    // Names the relay in the log, and in server-information replies.
    void IdentifyListener();

    bool FromExpectedClient(const SocketAddress&) const override { return true; }  // open to every client
    bool FromExpectedServer(const SocketAddress& source) const override { return source == ServerAddr; }
    void ServeClientSide() override;
    void ServeServerSide() override;
    int64_t WaitLimitMicroseconds() const override { return -1; }
    void EndServing() override;

    // Client datagrams.
    bool PassToSession(std::span<const uint8_t> gameData, bool hasGameData, const SocketAddress& source);
    void NoteQuakeWorldAsker(std::span<const uint8_t> gameData, const SocketAddress& source);
    // False when the datagram is not to be forwarded.
    bool ClassifyClientPacket(std::span<const uint8_t> gameData, size_t receivedLength, const SocketAddress& source);
    void StartOrRepointQuakeWorldChild(const SocketAddress& source);
    void HandleRemoteControl(std::span<const uint8_t> gameData, const SocketAddress& from);
    bool ResolveTarget();
    void SendToServer(std::span<const uint8_t> gameData);

    // Server replies: the length to relay to the client, or nullopt when the
    // reply is not to be relayed (or was already).
    std::optional<size_t> ClassifyServerPacket(size_t length, const SocketAddress& source);
    std::optional<size_t> ConnectionHandOver(size_t length, const SocketAddress& source);
    std::optional<size_t> QuakeWorldHandOver(size_t length, const SocketAddress& source);
    SocketAddress QuakeWorldReplyClient() const;
    std::optional<uint16_t> CloseServerSocketForHandOver();
    bool OpenServerSocket();
    // Sends the first length bytes of Buffer's datagram area to client, with
    // the IPX prefix in front on IPX.
    bool SendBufferedToClient(size_t length, const SocketAddress& client);

    DatagramBuffer Buffer;
    SocketAddress ServerAddr;  // where the last client datagram went
    SocketAddress ClientAddr;  // the last client, without a session, that sent
    std::string LocalAddrText;  // the relay as it names itself: "address:port"
    std::shared_ptr<QuakeWorldChild> QwChild;
    std::shared_ptr<QuakeWorldSessionTable> Sessions;
    // The last client, without a session, that asked to connect; the
    // challenge or acceptance that answers it is its own.
    std::optional<SocketAddress> QuakeWorldAsker;
};

}  // namespace relvane
