#pragma once
// A listener's QuakeWorld child: a connection endpoint whose server side is
// bound to the QuakeWorld port (QwChildPort) and which follows rather than
// checks. It takes client datagrams from anyone and server datagrams from
// any server, sends the client's to the server it heard from last, and the
// server's to the client its listener pointed it at last. It has no idle
// limit: it serves until the relay ends.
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
    // asked to connect.
    static std::shared_ptr<QuakeWorldChild> Create(EndpointContext& context, EventLoop& loop,
                                                   const SocketAddress& client, uint16_t family);

    // Listener's loop: the server's datagrams go to client from the next one on.
    void FollowQuakeWorldClient(const SocketAddress& client) { FollowedClient = client; }

private:
    QuakeWorldChild(EndpointContext& context, uint16_t family, EventLoop& loop)
        : ConnectionEndpoint(context, family, loop) {}

    bool FromExpectedClient(const SocketAddress&) const override { return true; }
    bool FromExpectedServer(const SocketAddress&) const override { return true; }
    // Follows the server to source, and answers the client followed now.
    SocketAddress ClientForServerDatagram(const SocketAddress& source) override;
    bool EndsWhenIdle() const override { return false; }
    ConnectionKind ListedKind() const override { return ConnectionKind::QuakeWorldChild; }

    SocketAddress FollowedClient;
};

}  // namespace relvane
