#pragma once
// A listener: one per address family, on the relay's listening port (one
// socket, or one for each address it is told to listen at). Every client
// sends here first. For each client datagram it takes the target
// from the window, classifies the datagram and forwards it from the client's
// flow (ListenerFlows); it classifies the replies on each flow and sends
// them to that flow's client alone, from the listening port. A flow follows
// the target: each datagram goes to the target of its moment. Two replies
// hand a flow's client over:
//   - a connection-accepted reply (ConnectionHandOvers): the flow's socket
//     goes on in a new ConnectionEndpoint on the next loop;
//   - a QuakeWorld acceptance ('j', QuakeWorldSessions): the flow becomes
//     the client's session in place.
// The listener answers remote-control requests itself and starts the
// QuakeWorld child. It serves until the relay ends. What strangers may make
// it do is bounded (ListenerLimits): queries that answer bigger than they
// ask, new flows per host, the log lines they cause, and failed sends,
// each reported once.
//
// The listener never waits for anything: names are looked up by its
// TargetResolver's thread, and log lines and error boxes are handed to the
// window, which takes them later.
//
// Threads: Create() and Start() on the UI thread (or a test's), everything
// else on the listener's loop thread. What it shares with other threads
// lives in the resolver and the engine's context, each with its own guard.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "SocketAddress.h"
#include "endpoint/ConnectionHandOvers.h"
#include "endpoint/DatagramBatch.h"
#include "endpoint/FlowReplies.h"
#include "endpoint/ListenerClientSide.h"
#include "endpoint/ListenerFlows.h"
#include "endpoint/ListenerLimits.h"
#include "endpoint/QuakeWorldChild.h"
#include "endpoint/QuakeWorldSessions.h"
#include "endpoint/RelayEndpoint.h"
#include "endpoint/SelfTargetGuard.h"
#include "endpoint/TargetResolver.h"
#include "loop/ReadinessCallback.h"
#include "protocol/ClientClassification.h"

namespace relvane {

class RelayListener final : public RelayEndpoint {
public:
    using Clock = ListenerFlow::Clock;

    // family is FamilyIpv4 or FamilyIpx; localPort 0 lets the system choose.
    // The listener will live on loop.
    static std::shared_ptr<RelayListener> Create(EndpointContext& context, EventLoop& loop, uint16_t family,
                                                 uint16_t localPort);
    ~RelayListener();

    // Creator's thread, before Start().
    std::optional<SocketAddress> ClientLocalAddress() const { return ClientSide.LocalAddress(); }

private:
    RelayListener(EndpointContext& context, EventLoop& loop, uint16_t family);

    void SetUp(uint16_t localPort);
    // Opens and binds a client-side socket at place, on localPort (0: the
    // system's choice, which it becomes), adding its local address to
    // bound; false (logged) when it cannot.
    bool OpenClientSocket(const ListenPlace& place, uint16_t& localPort, std::vector<SocketAddress>& bound);
    bool WatchSockets() override;
    void StopServing() override;

    // Client datagrams.
    void ServeClientSide(size_t socketIndex);
    void TakeClientDatagram(const ReceiveSlot& slot);
    // Logs what the datagram is, and serves a remote-control request;
    // nullopt for a query over its budget, which goes no further.
    std::optional<ClientDatagramKind> ClassifyClientPacket(std::span<const uint8_t> gameData, size_t receivedLength,
                                            const SocketAddress& source);
    void StartOrRepointQuakeWorldChild(const SocketAddress& client, const SocketAddress& server);
    void HandleRemoteControl(std::span<const uint8_t> gameData, const SocketAddress& from);
    // The target's address and port now, or nullopt (logged) when its name
    // has no address yet or it is the relay itself.
    std::optional<SocketAddress> ResolveTarget();
    bool RefusedAsSelf(const SocketAddress& target);
    // Logs the address a target name stands for, each time it changes.
    void NameAddressInUse(const std::string& serverText, const SocketAddress& address);

    // Server replies on a flow.
    void ServeFlow(uint64_t id);
    void TakeFlowReply(ListenerFlow& flow, const ReceiveSlot& slot);
    // The length to relay to the flow's client, or nullopt when the reply is
    // not to be relayed (or, at a hand-over, has been sent already).
    std::optional<size_t> ClassifyServerPacket(size_t length, const SocketAddress& source, uint64_t flowId,
                                               const SocketAddress& client);
    void BeforeLogLine() override;
    // Lines a client's datagram caused, or a flow's reply to it, and failed
    // sends: anyone can cause them, so they pass the listener's limits.
    void LogCausedBy(const SocketAddress& source, const std::string& message) override;
    void ServerSendFailed(const SocketAddress& target, int errorCode) override;
    void ClientSendFailed(const SocketAddress& client, int errorCode) override;

    std::deque<ReadinessCallback> ClientReady;  // one for each client-side socket, by index
    ListenerClientSide ClientSide;
    DatagramBatch Incoming;  // the client side's datagrams of one pass
    // What strangers may cost: budgets, log limits, failed sends reported once.
    ListenerLimits Limits;
    ListenerFlows Flows;
    FlowReplies Replies;  // every flow's and session's replies of one wake-up
    QuakeWorldSessions Sessions;
    std::shared_ptr<ConnectionHandOvers> HandOvers;
    std::shared_ptr<TargetResolver> Resolver;
    std::string LocalAddrText;   // the relay as it names itself to IPv4 (and IPX) clients: "address:port"
    std::string LocalAddrText6;  // and to IPv6 clients: "[address]:port"
    std::shared_ptr<QuakeWorldChild> QwChild;
    std::optional<Clock::time_point> LastUnresolvedLogged;
    std::optional<SelfTargetGuard> SelfTarget;
    // The target last checked against the relay's own ports, and its verdict.
    std::optional<SocketAddress> LastCheckedTarget;
    bool LastTargetIsSelf = false;
    // The target text and address last named in the log.
    std::optional<std::pair<std::string, SocketAddress>> LastNamedTarget;
};

}  // namespace relvane
