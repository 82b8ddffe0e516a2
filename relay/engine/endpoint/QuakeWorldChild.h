#pragma once
// A listener's QuakeWorld child: a connection endpoint whose server side is
// bound to the QuakeWorld port (QwChildPort) and which follows rather than
// checks. It takes client datagrams from anyone and server datagrams from
// any server, sends the client's to the server it heard from last, and the
// server's to the client its listener pointed it at last. It has no idle
// limit: it serves until the relay ends.
//
// Threads: the listener creates it and re-points it from the listener's
// thread while the child serves on its own. ChildLock guards the one thing
// they share, the followed client; it is the only lock an endpoint takes for
// another thread.

#include <cstdint>
#include <memory>
#include <mutex>

#include "SocketAddress.h"
#include "endpoint/ConnectionEndpoint.h"

namespace relvane {

class QuakeWorldChild final : public ConnectionEndpoint {
public:
    // The set-up, on the listener's thread; client is the first client that
    // asked to connect.
    static std::shared_ptr<QuakeWorldChild> Create(EndpointContext& context, const SocketAddress& client,
                                                   uint16_t family);

    // Safe to call from other threads: the server's datagrams go to client
    // from the next one on.
    void FollowQuakeWorldClient(const SocketAddress& client);

private:
    QuakeWorldChild(EndpointContext& context, uint16_t family) : ConnectionEndpoint(context, family) {}

    bool FromExpectedClient(const SocketAddress&) const override { return true; }
    bool FromExpectedServer(const SocketAddress&) const override { return true; }
    // Endpoint's thread: follows the server to source, and answers the client
    // followed now.
    SocketAddress ClientForServerDatagram(const SocketAddress& source) override;
    int64_t WaitLimitMicroseconds() const override { return -1; }

    mutable std::mutex ChildLock;
    SocketAddress FollowedClient;  // guarded by ChildLock
};

}  // namespace relvane
