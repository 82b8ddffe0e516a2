#include "endpoint/QuakeWorldSessions.h"

#include <memory>
#include <utility>

#include "protocol/ConnectionRequest.h"
#include "protocol/QuakeWorldConnectionless.h"

namespace relvane {

QuakeWorldSessions::QuakeWorldSessions(RelayEndpoint& owner, EndpointContext& context, const ClientFamily& family,
                                       ListenerFlows& flows, ListenerClientSide& clientSide)
    : Owner(owner),
      Context(context),
      Family(family),
      Flows(flows),
      ClientSide(clientSide) {}

ListenerFlow* QuakeWorldSessions::FollowMovedClient(const SocketAddress& source, std::span<const uint8_t> gameData) {
    const std::optional<uint16_t> qport = SequencedPacketQport(gameData);
    if (!qport) return nullptr;
    ListenerFlow* session = Flows.Table().FindSession(Family.HostOf(source), *qport);
    if (!session) return nullptr;
    // The client's router gave it a new port, or the client came back after
    // a restart of its own: the server knows it by its qport, and so do we.
    Flows.Table().MoveClient(*session, source);
    return session->Client == source ? session : nullptr;
}

bool QuakeWorldSessions::PassToSession(ListenerFlow& flow, std::span<const uint8_t> gameData, bool hasGameData,
                                       Clock::time_point now) {
    // A session's game datagrams go straight to its server: never classified
    // or logged. A connectionless one (a reconnect, perhaps to a new target)
    // takes the listener's road, on the same flow.
    if (hasGameData && IsConnectionless(gameData)) return false;
    Flows.MarkActive(flow, now);
    if (!hasGameData) {
        Owner.LogCausedBy(flow.Client, "Server Send Error");
        return true;
    }
    flow.Session->Count->CountFromClient(Family.PrefixLength() + gameData.size());
    if (flow.ServerSocket->SendTo(gameData.data(), gameData.size(), flow.Session->Server) < 0)
        Owner.ServerSendFailed(flow.Session->Server, LastSocketError());
    return true;
}

bool QuakeWorldSessions::PassesUnread(ListenerFlow& session, const ReceiveSlot& slot, Clock::time_point now) {
    // The session's game datagrams go to its client unread.
    if (slot.Source != session.Session->Server) return false;
    Flows.MarkActive(session, now);
    session.Session->Count->CountFromServer(static_cast<size_t>(slot.Length));
    return true;
}

std::optional<size_t> QuakeWorldSessions::HandOver(size_t length, const SocketAddress& source, uint64_t flowId) {
    ListenerFlow* flow = Flows.Table().FindById(flowId);
    if (!flow) return std::nullopt;
    if (flow->Session) {
        // The client reconnected, to the target of now: its session moves to
        // the server that accepted it, and ends with the old one.
        flow->Session->Server = source;
        Flows.ReleaseSourceAddress(*flow);
        return length;
    }
    // Refused before anything changes, as a connection hand-over is: the
    // client asks again and gets in once a connection has ended.
    if (!Context.Admission.Admit()) return std::nullopt;
    // The server has seen the client at this flow's port: the flow itself
    // becomes the session, so the port never changes hands.
    const std::optional<SocketAddress> serverSide = flow->ServerSocket->LocalAddress();
    const SocketAddress serverBind = serverSide ? *serverSide : MakeIpv4Address({0, 0, 0, 0}, 0);
    const std::optional<SocketAddress> listening = ClientSide.LocalAddress();
    Owner.Log(Family.NewConnectionLine(listening ? Family.PortOf(*listening) : 0, serverBind.Port()));
    flow->Session.emplace(QuakeWorldSession{
        source, flow->Qport,
        std::make_unique<CountedConnection>(
            Context.Counters, Context.SourceAddresses, serverBind,
            ConnectionDescription{ConnectionKind::QuakeWorld, Owner.EndpointText(flow->Client),
                                  RelayEndpoint::ServerEndpointText(source), FormatHostAddress(serverBind), true})});
    Flows.ReleaseSourceAddress(*flow);
    Flows.BecameSession(*flow);
    // Sent by the listener, from the port the client sent its request to:
    // clients take a connectionless reply from no other.
    return length;
}

}  // namespace relvane
