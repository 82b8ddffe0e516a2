#include "endpoint/ConnectionHandOvers.h"

#include "protocol/ConnectionRequest.h"
#include "protocol/ServerClassification.h"

namespace relvane {

ConnectionHandOvers::ConnectionHandOvers(RelayEndpoint& owner, EndpointContext& context, EventLoop& loop,
                                         const ClientFamily& family, ListenerFlows& flows,
                                         ListenerClientSide& clientSide, FlowReplies& replies)
    : Owner(owner),
      Context(context),
      Loop(loop),
      Family(family),
      Flows(flows),
      ClientSide(clientSide),
      Replies(replies) {}

std::optional<size_t> ConnectionHandOvers::HandOver(size_t length, const SocketAddress& source, uint64_t flowId) {
    // Refused before anything changes: the flow keeps its socket, and the
    // client's retry may find room.
    if (!Context.Admission.Admit()) return std::nullopt;
    const std::span<uint8_t> reply = ClientSide.ReplyBuffer().Datagram(length);
    const uint16_t acceptedPort = ReadAcceptedPort(reply);
    // The flow ends here, and its socket goes on open in the new endpoint:
    // whatever the server sends from now on waits there for it.
    ListenerFlow flow = Flows.Take(flowId, true);
    SocketAddress server = flow.ServerAddr;
    server.SetPort(acceptedPort);
    const std::shared_ptr<ConnectionEndpoint> endpoint = ConnectionEndpoint::CreateFromFlow(
        Context, Context.Loops.NextLoop(), flow.Client, server, std::move(flow.ServerSocket), Family.Code());
    // The connection holds the address now, if it could be made.
    Flows.ReleaseSourceAddress(flow);
    const std::optional<SocketAddress> endpointLocal = endpoint->ClientLocalAddress();
    // Without a working endpoint on a known port the rewritten reply would
    // send the client nowhere; it is dropped below and the client asks again.
    const bool handedOver = endpoint->CanServe() && endpointLocal.has_value();
    if (handedOver) {
        WriteAcceptedPort(reply, Family.PortOf(*endpointLocal));
        HandedOver[flow.Client.Bytes] = endpoint;
        endpoint->PassControlRepliesTo(ControlReplyPath(flow.Client));
    }
    Owner.Log(ConnectionAcceptedLine(acceptedPort, source.Port()));
    if (!handedOver) {
        Owner.Log("Connection hand-over failed, reply dropped");
        return std::nullopt;
    }
    // The accept leaves before the endpoint serves: what the server sent
    // after it must not overtake it, or the client would drop it.
    if (!ClientSide.SendBuffered(length, flow.Client)) Owner.ClientSendFailed(flow.Client, LastSocketError());
    // What the server sent after its accept and the flow read with it is
    // relayed by the connection, before anything it reads itself.
    endpoint->RelayFirst(Replies.TakeUnread());
    endpoint->Start();
    return std::nullopt;  // sent
}

bool ConnectionHandOvers::RetryThroughConnection(const SocketAddress& client, std::span<const uint8_t> request,
                                                 const SocketAddress& target) {
    const auto entry = HandedOver.find(client.Bytes);
    if (entry == HandedOver.end()) return false;
    const std::shared_ptr<ConnectionEndpoint> connection = entry->second.lock();
    if (!connection) {
        HandedOver.erase(entry);
        return false;
    }
    // From the connection's address and port, the server takes it for the
    // retry it is and answers as before, instead of ending the connection.
    connection->RelayRetriedRequest(std::vector<uint8_t>(request.begin(), request.end()), target);
    return true;
}

void ConnectionHandOvers::ForgetEnded() {
    // Handed-over clients are looked up only when they ask again: those
    // whose connection ended go here.
    std::erase_if(HandedOver, [](const auto& entry) { return entry.second.expired(); });
}

std::function<void(std::vector<uint8_t>)> ConnectionHandOvers::ControlReplyPath(const SocketAddress& client) {
    // Called on the connection's loop: the reply crosses to the listener's.
    return [handOvers = weak_from_this(), loop = &Loop, client](std::vector<uint8_t> reply) {
        loop->Queue([handOvers, client, reply = std::move(reply)] {
            const std::shared_ptr<ConnectionHandOvers> alive = handOvers.lock();
            if (!alive || reply.size() > alive->ClientSide.ReplyBuffer().Capacity()) return;
            if (!alive->ClientSide.Send(reply, client)) alive->Owner.ClientSendFailed(client, LastSocketError());
        });
    };
}

}  // namespace relvane
