/*
 * Builds a listener's parts around a recording owner, all of one client family: a client side, the
 * flows whose readable sockets call Serve, the replies, the sessions and the hand-overs. Serve
 * sends a session's replies through Replies, where Sessions judges each one and what it passes on
 * is kept in Others. A plain flow's reply is read and dropped.
 */
#include "ListenerParts.h"

#include <algorithm>

namespace relvane::testing {

// These initializers run in the order the members are declared in the header. Flows and Replies
// use *Owner, and Sessions and HandOvers use Flows and ClientSide, so reordering the members would
// give them parts not yet built.
ListenerParts::ListenerParts(LoopContext& loops, uint16_t family)
    : Owner(RecordingEndpoint::Create(loops.Context(), loops.Loop(), family)),
      ClientSide(ClientFamily::For(family), static_cast<size_t>(loops.Settings.BufferSize)),
      Flows(*Owner, loops.Context(), loops.Loop(), ClientFamily::For(family), [this](uint64_t id) { Serve(id); },
            [] {}),
      Replies(*Owner, ClientSide, ClientFamily::For(family), static_cast<size_t>(loops.Settings.BufferSize)),
      Sessions(*Owner, loops.Context(), ClientFamily::For(family), Flows, ClientSide),
      HandOvers(std::make_shared<ConnectionHandOvers>(*Owner, loops.Context(), loops.Loop(), ClientFamily::For(family),
                                                      Flows, ClientSide, Replies)) {
    std::unique_ptr<DatagramSocket> listening = loops.Factory.OpenSocket(FamilyIpv4, SocketRole::ListenerClient);
    if (listening && listening->Bind(LoopbackAddress(0))) ClientSide.TakeSocket(std::move(listening), LoopbackAddress(0));
}

ListenerFlow* ListenerParts::FlowTowards(const SocketAddress& client, const SocketAddress& server, bool request) {
    // When no flow can be had, the nullptr is returned untouched.
    ListenerFlow* flow = Flows.FlowFor(client, ListenerFlow::Clock::now(), request, FamilyIpv4);
    if (flow) flow->ServerAddr = server;
    return flow;
}

void ListenerParts::Serve(uint64_t id) {
    ListenerFlow* flow = Flows.Table().FindById(id);
    if (!flow) return;
    if (flow->Session) {
        return Replies.Serve(
            Flows.Table(), *flow,
            [this, now = ListenerFlow::Clock::now()](ListenerFlow& session, const ReceiveSlot& slot) {
                // now is taken once, when Serve starts, so every datagram in one serve is judged
                // against the same moment.
                return Sessions.PassesUnread(session, slot, now);
            },
            [this](ListenerFlow& session, const ReceiveSlot& slot) {
                const uint8_t* start = slot.Buffer;
                // std::max keeps a negative length from making a backward range, so it records an
                // empty datagram instead.
                Others.push_back({session.Id, Datagram(start, start + std::max(slot.Length, 0)), slot.Source});
            });
    }
    // A plain flow's reply is no part's business here: taken and dropped, so
    // that the loop does not call again for it.
    SocketAddress source;
    flow->ServerSocket->ReceiveFrom(ClientSide.ReplyBuffer().Datagrams(), ClientSide.ReplyBuffer().Capacity(), source);
}

size_t ListenerParts::PutReply(const Datagram& reply) {
    std::copy(reply.begin(), reply.end(), ClientSide.ReplyBuffer().Datagrams());
    return reply.size();
}

}  // namespace relvane::testing
