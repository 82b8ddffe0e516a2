#pragma once
// A listener's flows: the table of them, the timer that ends the quiet ones,
// the flow bound with each host's share, and the source addresses they hold.
//
// A client gets a flow at its first datagram: a server-side socket of its
// own, bound to an address from the source-address pool. A flow quiet both
// ways for FlowIdleTimeout ends, a session after IdleTimeout; at the flow
// bound the flow quiet longest gives way to a new one, except a flow whose
// connection request waits for its answer; and a host that holds a share of
// the flows (HostShareDivisor) or more makes room among its own. A
// connection request holds its flow's source address until the server
// answers it (ReservationTimeout at most); an address held by requests alone
// is given to a new player before one that carries a player.
//
// Threads: its listener's loop thread only; made and destroyed with the
// listener.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "EndpointContext.h"
#include "SocketAddress.h"
#include "endpoint/ListenerFlowTable.h"
#include "endpoint/RelayEndpoint.h"
#include "family/ClientFamily.h"
#include "loop/EarliestExpiryTimer.h"
#include "loop/EventLoop.h"

namespace relvane {

class ListenerFlows {
public:
    using Clock = ListenerFlow::Clock;

    // A host may hold at most FlowLimit / HostShareDivisor flows (at least one).
    static constexpr int32_t HostShareDivisor = 16;
    // How long a connection request holds its source address without an answer.
    static constexpr std::chrono::seconds ReservationTimeout{5};

    // owner: the listener, which reports for its flows. serveFlow is called
    // with a flow's id when its socket has a reply waiting; afterSweep each
    // time quiet flows have been ended.
    ListenerFlows(RelayEndpoint& owner, EndpointContext& context, EventLoop& loop, const ClientFamily& family,
                  std::function<void(uint64_t)> serveFlow, std::function<void()> afterSweep);
    // Ends every flow and session; the sessions leave the count.
    ~ListenerFlows();
    ListenerFlows(const ListenerFlows&) = delete;
    ListenerFlows& operator=(const ListenerFlows&) = delete;

    // Finding and ordering flows.
    ListenerFlowTable& Table() { return Flows; }

    // The client's flow, made now if it has none (nullptr, logged, when none
    // can be had). request: the datagram asks for a connection, and the flow
    // holds its source address from now on. serverFamily: the target's; a
    // flow whose socket is of the other family (the target moved to it)
    // ends, and the client gets a new one.
    ListenerFlow* FlowFor(const SocketAddress& client, Clock::time_point now, bool request, uint16_t serverFamily);
    // A datagram passed either way at now.
    void MarkActive(ListenerFlow& flow, Clock::time_point now) { Flows.MarkActive(flow, now); }
    // The flow has just become a session: it keeps to the session's idle time.
    void BecameSession(ListenerFlow& flow);
    // A reply that ends a connection request without an accept lets go of
    // its source address.
    void NoteRefusal(ListenerFlow& flow, std::span<const uint8_t> reply);
    void ReleaseSourceAddress(ListenerFlow& flow);
    // Takes the flow out of the table and the loop; its socket goes with it,
    // and its source address is released unless keepReservation.
    ListenerFlow Take(uint64_t id, bool keepReservation = false);
    bool IsQuiet(const ListenerFlow& flow, Clock::time_point now) const;

private:
    // False when no flow may give way: every one waits for an answer.
    bool MakeRoomForAFlow(const SocketAddress& host);
    void HoldSourceAddress(ListenerFlow& flow);
    // The flow moves to a free source address: the server has not seen it
    // ask for a connection yet. False when no socket could be had there.
    bool MoveToFreeSourceAddress(ListenerFlow& flow);
    void EndQuietFlows();
    // The next flow or session to go quiet; none without either.
    std::optional<Clock::time_point> NextExpiry() const;

    RelayEndpoint& Owner;
    EndpointContext& Context;
    EventLoop& Loop;
    const ClientFamily& Family;
    const std::function<void(uint64_t)> ServeFlow;
    const std::function<void()> AfterSweep;
    ListenerFlowTable Flows;
    uint64_t NextFlowId = 1;
    EarliestExpiryTimer Expiry;  // ends quiet flows and sessions
    std::optional<Clock::time_point> LastFlowLimitLogged;

};

}  // namespace relvane
