#pragma once
// A listener's QuakeWorld child: a connection endpoint whose server side is
// bound to the QuakeWorld port (QwChildPort, 27001: the port a QuakeWorld
// client uses by default, where some servers send to it). Its listener
// points it at the player who asked last to connect and at the server that
// player asked: it takes server datagrams from that server alone and sends
// them to that player, and takes client datagrams from that player alone
// and sends them to that server. Nobody else can use it to reach a player,
// or to send anywhere. It has no idle limit: it serves until the relay ends.
//
// Threads: it lives on its listener's loop, which creates and re-points it,
// so the two share nothing across threads.

#include <cstdint>
#include <memory>

#include "SocketAddress.h"
#include "endpoint/ConnectionEndpoint.h"

namespace relvane {

class QuakeWorldChild final : public ConnectionEndpoint {
public:
    // The set-up, on the listener's loop; client is the first client that
    // asked to connect, server the server it asked.
    static std::shared_ptr<QuakeWorldChild> Create(EndpointContext& context, EventLoop& loop,
                                                   const SocketAddress& client, const SocketAddress& server,
                                                   uint16_t family);

    // Listener's loop: from the next datagram on, the child serves client and server.
    void FollowQuakeWorldClient(const SocketAddress& client, const SocketAddress& server);

private:
    QuakeWorldChild(EndpointContext& context, uint16_t family, EventLoop& loop)
        : ConnectionEndpoint(context, family, loop) {}

    bool EndsWhenIdle() const override { return false; }
};

}  // namespace relvane
