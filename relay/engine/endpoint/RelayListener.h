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
//   - a connection-accepted reply: the flow's socket, open, with its port
//     and address, goes to a new ConnectionEndpoint on the next loop;
//   - a QuakeWorld acceptance ('j'): the flow becomes the client's session
//     in place; from then on its datagrams go both ways unread, to and from
//     the server that accepted it.
// A flow quiet both ways for FlowIdleTimeout ends, a session after
// IdleTimeout; at the flow bound the flow quiet longest gives way to a new
// one, except a flow whose connection request waits for its answer; and a
// host that holds a share of the flows (HostShareDivisor) or more makes room
// among its own. A connection request holds its flow's source
// address until the server answers it (ReservationTimeout at most). A
// QuakeWorld client whose port changes keeps its session by its qport; a
// client with a session that reconnects does so to the target of now. A
// NetQuake client that retries its request after its hand-over reaches the
// server through its connection. The listener answers remote-control
// requests itself and starts the QuakeWorld child. It serves until the
// relay ends. What strangers may make it do is bounded (ListenerLimits):
// queries that answer bigger than they ask, new flows per host, the log
// lines they cause, and failed sends, each reported once.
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
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "SocketAddress.h"
#include "endpoint/DatagramBatch.h"
#include "endpoint/DatagramBuffer.h"
#include "endpoint/ConnectionEndpoint.h"
#include "endpoint/ListenerLimits.h"
#include "endpoint/ListenerFlowTable.h"
#include "endpoint/QuakeWorldChild.h"
#include "endpoint/RelayEndpoint.h"
#include "endpoint/TargetResolver.h"
#include "loop/EarliestExpiryTimer.h"
#include "loop/ReadinessCallback.h"

namespace relvane {

class RelayListener final : public RelayEndpoint, public std::enable_shared_from_this<RelayListener> {
public:
    using Clock = ListenerFlow::Clock;

    // A host may hold at most FlowLimit / HostShareDivisor flows (at least one).
    static constexpr int32_t HostShareDivisor = 16;
    // How long a connection request holds its source address without an answer.
    static constexpr std::chrono::seconds ReservationTimeout{5};

    // family is FamilyIpv4 or FamilyIpx; localPort 0 lets the system choose.
    // The listener will live on loop.
    static std::shared_ptr<RelayListener> Create(EndpointContext& context, EventLoop& loop, uint16_t family,
                                                 uint16_t localPort);
    ~RelayListener();

    // Creator's thread, before Start().
    bool CanServe() const { return SetUpCompleted; }
    std::optional<SocketAddress> ClientLocalAddress() const;
    // Creator's thread: hands the listener to its loop.
    void Start();

private:
    RelayListener(EndpointContext& context, EventLoop& loop, uint16_t family);

    void SetUp(uint16_t localPort);
    bool OpenClientSocket(uint16_t localPort);
    void Register();

    // Client datagrams.
    void ServeClientSide();
    void TakeClientDatagram(const ReceiveSlot& slot);
    // A datagram of a client whose flow is a session: true when it went to
    // the session's server.
    bool PassToSession(ListenerFlow& flow, const ClientDatagram& datagram, Clock::time_point now);
    // False when the datagram is not to be forwarded.
    // A query over its budget is dropped here (ListenerLimits).
    bool ClassifyClientPacket(std::span<const uint8_t> gameData, size_t receivedLength, const SocketAddress& source);
    void StartOrRepointQuakeWorldChild(const SocketAddress& source);
    void HandleRemoteControl(std::span<const uint8_t> gameData, const SocketAddress& from);
    // The target's address and port now, or nullopt (logged) when its name
    // has no address yet.
    std::optional<SocketAddress> ResolveTarget();

    // A sequenced packet from a port of a host with a session of its qport:
    // that session, which follows the client to the new port.
    ListenerFlow* FollowMovedClient(const ClientDatagram& datagram);
    // A NetQuake client that was handed over asks again: its request goes
    // through its connection. False when it has no live connection.
    bool RetryThroughConnection(const ClientDatagram& datagram, const SocketAddress& target);
    // Sends a reply that a connection endpoint passed back, from the listening port.
    void SendToClient(const std::vector<uint8_t>& reply, const SocketAddress& client);
    // How a connection endpoint hands the server's answers to its client's
    // retried requests back to this listener.
    std::function<void(std::vector<uint8_t>)> ControlReplyPath(const SocketAddress& client);

    // Flows.
    ListenerFlow* FlowFor(const SocketAddress& client, Clock::time_point now, bool request);
    // False when no flow may give way: every one waits for an answer.
    bool MakeRoomForAFlow(const SocketAddress& host);
    void HoldSourceAddress(ListenerFlow& flow);
    void ReleaseSourceAddress(ListenerFlow& flow);
    // The flow moves to a free source address: the server has not seen it
    // ask for a connection yet. False when no socket could be had there.
    bool MoveToFreeSourceAddress(ListenerFlow& flow);
    // A reply that ends a connection request without an accept.
    void NoteRefusal(ListenerFlow& flow, std::span<const uint8_t> reply);
    // Takes the flow out of the table and the loop; its socket goes with it,
    // and its source address is released unless keepReservation.
    ListenerFlow TakeFlow(uint64_t id, bool keepReservation = false);
    bool IsQuiet(const ListenerFlow& flow, Clock::time_point now) const;
    void EndQuietFlows();
    // The next flow or session to go quiet; none without either.
    std::optional<Clock::time_point> NextExpiry() const;

    // Server replies on a flow.
    void ServeFlow(uint64_t id);
    void ServeSessionReplies(ListenerFlow& flow);
    void TakeFlowReply(ListenerFlow& flow, const ReceiveSlot& slot);
    // The length to relay to the flow's client, or nullopt when the reply is
    // not to be relayed (or, at a hand-over, has been sent already).
    std::optional<size_t> ClassifyServerPacket(size_t length, const SocketAddress& source, uint64_t flowId,
                                               const SocketAddress& client);
    std::optional<size_t> ConnectionHandOver(size_t length, const SocketAddress& source, uint64_t flowId);
    std::optional<size_t> QuakeWorldHandOver(size_t length, const SocketAddress& source, uint64_t flowId);
    // Sends the first length bytes of Buffer's datagram area to client, with
    // the IPX prefix in front on IPX.
    bool SendBufferedToClient(size_t length, const SocketAddress& client);
    void FlushSessionReplies();
    void BeforeLogLine() override;
    // Lines a client's datagram caused, or a flow's reply to it: anyone can
    // send them, so they pass the listener's limits.
    void LogCausedBy(const SocketAddress& source, const std::string& message) override;

    std::unique_ptr<DatagramSocket> ClientSocket;
    SocketAddress ClientBind;  // the client side's local address, as the relay names itself
    bool SetUpCompleted = false;
    bool Registered = false;
    ReadinessCallback ClientReady;

    DatagramBuffer Buffer;   // a flow's reply, rewritten in place
    DatagramBatch Incoming;  // the client side's datagrams of one pass
    DatagramBatch Replies;   // a session's server datagrams of one pass
    SocketAddress RepliesClient;
    // What strangers may cost: budgets, log limits, failed sends reported once.
    ListenerLimits Limits;
    ListenerFlowTable Flows;
    uint64_t NextFlowId = 1;
    EarliestExpiryTimer FlowExpiry;  // ends quiet flows and sessions
    std::shared_ptr<TargetResolver> Resolver;
    std::string LocalAddrText;  // the relay as it names itself: "address:port"
    std::shared_ptr<QuakeWorldChild> QwChild;
    std::optional<Clock::time_point> LastUnresolvedLogged;
    std::optional<Clock::time_point> LastFlowLimitLogged;
    // Clients handed over to connection endpoints, while these live.
    std::unordered_map<std::array<uint8_t, 16>, std::weak_ptr<ConnectionEndpoint>, AddressKeyHash> HandedOver;
};

}  // namespace relvane
