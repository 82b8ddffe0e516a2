#pragma once
// A listener: one per address family, on the relay's listening port. Every
// client sends here first. The listener gives each client, at its first
// datagram, a flow: a server-side socket of its own, bound to an address
// from the source-address pool. For each client datagram it takes the
// target from the window, classifies the datagram and forwards it from the
// client's flow; it classifies the replies on each flow and sends them to
// that flow's client alone, from the listening port. A flow follows the
// target: each datagram goes to the target of its moment. Two replies hand
// a flow's client over:
//   - a connection-accepted reply: the flow's socket, with its port and
//     address, goes to a new ConnectionEndpoint;
//   - a QuakeWorld acceptance ('j'): the socket goes to the client's
//     QuakeWorldSessionEndpoint; from then on the listener passes the
//     client's datagrams straight to it, to the server it began with.
// A flow quiet both ways for FlowIdleTimeout ends; at the flow bound the
// flow quiet longest gives way to a new one. The listener answers
// remote-control requests itself and starts the QuakeWorld child. It runs
// until the relay ends.
//
// The listener never waits for anything but its sockets: names are looked
// up by its TargetResolver, and its error boxes are handed over without
// waiting. Only a remote-control set waits for the window.
//
// Threads: Create() on the UI thread (or a test's), everything else on the
// listener's own thread. Nothing of it is touched by another thread: what it
// shares lives in the session table, the child, the resolver and the
// engine's context, each with its own guard.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ReadinessPoller.h"
#include "SocketAddress.h"
#include "endpoint/DatagramBuffer.h"
#include "endpoint/ListenerFlowTable.h"
#include "endpoint/QuakeWorldChild.h"
#include "endpoint/RelayEndpoint.h"
#include "endpoint/TargetResolver.h"
#include "quakeworld/QuakeWorldSessionTable.h"

namespace relvane {

class RelayListener final : public RelayEndpoint {
public:
    using Clock = ListenerFlow::Clock;

    // family is FamilyIpv4 or FamilyIpx; localPort 0 lets the system choose.
    static std::shared_ptr<RelayListener> Create(EndpointContext& context, uint16_t family, uint16_t localPort);

private:
    RelayListener(EndpointContext& context, uint16_t family);

    void SetUp(uint16_t localPort);
    bool OpenClientSocket(uint16_t localPort);
    // Names the relay in the log, and in server-information replies.
    void IdentifyListener();

    // The listening socket, every flow's socket and the stop signal, in one wait.
    void ServingLoop() override;
    bool FromExpectedClient(const SocketAddress&) const override { return true; }  // open to every client
    bool FromExpectedServer(const SocketAddress& source) const override;
    void ServeClientSide() override;
    void ServeServerSide() override {}  // each flow's socket is served by ServeFlow
    int64_t WaitLimitMicroseconds() const override;
    void EndServing() override;

    // Client datagrams.
    bool PassToSession(std::span<const uint8_t> gameData, bool hasGameData, const SocketAddress& source);
    // False when the datagram is not to be forwarded.
    bool ClassifyClientPacket(std::span<const uint8_t> gameData, size_t receivedLength, const SocketAddress& source);
    void StartOrRepointQuakeWorldChild(const SocketAddress& source);
    void HandleRemoteControl(std::span<const uint8_t> gameData, const SocketAddress& from);
    // The target's address and port now, or nullopt (logged) when its name
    // has no address yet.
    std::optional<SocketAddress> ResolveTarget();

    // Flows.
    ListenerFlow* FlowFor(const SocketAddress& client);
    void MakeRoomForAFlow();
    // Takes the flow out of the table and the wait; its socket goes with it.
    ListenerFlow TakeFlow(uint64_t id);
    void EndQuietFlows();

    // Server replies on a flow: the length to relay to the flow's client, or
    // nullopt when the reply is not to be relayed.
    void ServeFlow(uint64_t id);
    std::optional<size_t> ClassifyServerPacket(size_t length, const SocketAddress& source, uint64_t flowId);
    std::optional<size_t> ConnectionHandOver(size_t length, const SocketAddress& source, uint64_t flowId);
    std::optional<size_t> QuakeWorldHandOver(size_t length, const SocketAddress& source, uint64_t flowId);
    std::optional<uint16_t> CloseForHandOver(DatagramSocket& socket);
    // Sends the first length bytes of Buffer's datagram area to client, with
    // the IPX prefix in front on IPX.
    bool SendBufferedToClient(size_t length, const SocketAddress& client);

    static constexpr uint64_t StopKey = 0;
    static constexpr uint64_t ClientKey = 1;
    static constexpr uint64_t FirstFlowId = 2;

    DatagramBuffer Buffer;
    ReadinessPoller Poller;
    std::array<uint64_t, 64> Ready{};
    ListenerFlowTable Flows;
    uint64_t NextFlowId = FirstFlowId;
    const ListenerFlow* ServingFlow = nullptr;  // the flow whose reply is being taken
    std::shared_ptr<TargetResolver> Resolver;
    std::string LocalAddrText;                 // the relay as it names itself: "address:port"
    std::shared_ptr<QuakeWorldChild> QwChild;
    std::shared_ptr<QuakeWorldSessionTable> Sessions;
    std::optional<Clock::time_point> LastUnresolvedLogged;
    std::optional<Clock::time_point> LastFlowLimitLogged;
};

}  // namespace relvane
