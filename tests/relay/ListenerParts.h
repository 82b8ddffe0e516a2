#pragma once
// A listener's parts without the listener, for tests of one part: a client
// side on 127.0.0.1 with a system-chosen port, the flows, the QuakeWorld
// sessions and the connection hand-overs, reporting through a stand-in
// owner. A session's replies are served as the listener serves them; what
// the sessions leave to be judged is recorded, and a plain flow's replies
// are dropped.
//
// Threads: made, used and destroyed on the loop's thread (LoopContext::OnLoop),
// or destroyed after LoopContext::Stop() on the test's.

#include <cstdint>
#include <memory>
#include <vector>

#include "LoopContext.h"
#include "LoopbackPeer.h"
#include "RecordingEndpoint.h"
#include "endpoint/ConnectionHandOvers.h"
#include "endpoint/FlowReplies.h"
#include "endpoint/ListenerClientSide.h"
#include "endpoint/ListenerFlows.h"
#include "endpoint/QuakeWorldSessions.h"

namespace relvane::testing {

class ListenerParts {
public:
    explicit ListenerParts(LoopContext& loops, uint16_t family = FamilyIpv4);

    uint16_t ListeningPort() const { return ClientSide.LocalAddress()->Port(); }
    // The client's flow towards server, as a listener makes one for a
    // client's datagram; request: the datagram asks for a connection. nullptr
    // when none could be had.
    ListenerFlow* FlowTowards(const SocketAddress& client, const SocketAddress& server, bool request);
    // The flow's server-side port, as the server sees it.
    static uint16_t PortOf(const ListenerFlow& flow) { return flow.ServerSocket->LocalAddress()->Port(); }
    // A server's reply, put in the client side's reply buffer as it is received there.
    size_t PutReply(const Datagram& reply);

    struct OtherReply {
        uint64_t FlowId;
        Datagram Data;
        SocketAddress Source;
    };

    std::shared_ptr<RecordingEndpoint> Owner;
    ListenerClientSide ClientSide;
    ListenerFlows Flows;
    FlowReplies Replies;
    QuakeWorldSessions Sessions;
    std::shared_ptr<ConnectionHandOvers> HandOvers;
    std::vector<OtherReply> Others;  // what the sessions passed on

private:
    // A flow's socket is readable: a session's replies go to the sessions.
    void Serve(uint64_t id);
};

}  // namespace relvane::testing
