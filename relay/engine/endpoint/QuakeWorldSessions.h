#pragma once
// A listener's QuakeWorld sessions. A QuakeWorld acceptance ('j') makes the
// client's flow its session in place: from then on its datagrams go both
// ways unread, to and from the server that accepted it, and the server's
// leave from the listening port, the only one the client takes them from.
// A client whose port changes keeps its session by its qport; a client with
// a session that reconnects does so to the target of now.
//
// Threads: its listener's loop thread only; made and destroyed with the
// listener.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "EndpointContext.h"
#include "SocketAddress.h"
#include "endpoint/ListenerClientSide.h"
#include "endpoint/ListenerFlows.h"
#include "endpoint/RelayEndpoint.h"
#include "family/ClientFamily.h"

namespace relvane {

class QuakeWorldSessions {
public:
    using Clock = ListenerFlow::Clock;

    QuakeWorldSessions(RelayEndpoint& owner, EndpointContext& context, const ClientFamily& family,
                       ListenerFlows& flows, ListenerClientSide& clientSide);

    // A sequenced packet from a new port of a host with a session of its
    // qport: that session, which follows the client to the new port.
    ListenerFlow* FollowMovedClient(const SocketAddress& source, std::span<const uint8_t> gameData);
    // A datagram of a client whose flow is a session: true when it went to
    // the session's server (or was dropped as one); false when it takes the
    // listener's road (a connectionless datagram: a reconnect, perhaps).
    bool PassToSession(ListenerFlow& flow, std::span<const uint8_t> gameData, bool hasGameData, Clock::time_point now);
    // A datagram received on a session's socket: true when it is its
    // server's game data, counted, which goes to the client unread; false
    // when it is to be judged as on any flow (a reconnect's reply, or a
    // stranger's). now: when the pass that received it began.
    bool PassesUnread(ListenerFlow& session, const ReceiveSlot& slot, Clock::time_point now);
    // The server accepted the flow's client ('j' from source): the flow
    // becomes its session. The length to relay, or nullopt when the
    // acceptance is dropped (no room: the client asks again).
    std::optional<size_t> HandOver(size_t length, const SocketAddress& source, uint64_t flowId);

private:
    RelayEndpoint& Owner;
    EndpointContext& Context;
    const ClientFamily& Family;
    ListenerFlows& Flows;
    ListenerClientSide& ClientSide;
};

}  // namespace relvane
