/*
 * Creates a listener's QuakeWorld child and re-points it. Create binds the server side to
 * QwChildPort, then opens the client side for the first client and completes the set-up. At either
 * failure it returns the child without completing it. FollowQuakeWorldClient only replaces the two
 * addresses.
 */
#include "endpoint/QuakeWorldChild.h"

#include <string>

namespace relvane {

std::shared_ptr<QuakeWorldChild> QuakeWorldChild::Create(EndpointContext& context, EventLoop& loop,
                                                         const SocketAddress& client, const SocketAddress& server,
                                                         uint16_t family) {
    std::shared_ptr<QuakeWorldChild> child(new QuakeWorldChild(context, family, loop));
    const uint16_t port = context.Settings.QwChildPort;
    if (!child->OpenServerSide(port)) {
        // Another relay on this machine has its child there, most likely.
        child->Log("QuakeWorld child: UDP port " + std::to_string(port) +
                   " is taken; set QuakeWorldChildPort to a free port, or to 0 to run without the child");
        // The child is still returned, but its set-up was never completed.
        return child;
    }
    // If the client side cannot be opened, the set-up is not completed either.
    if (child->OpenClientSide(client)) child->CompleteSetUp(client, server);
    return child;
}

void QuakeWorldChild::FollowQuakeWorldClient(const SocketAddress& client, const SocketAddress& server) {
    ClientAddr = client;
    ServerAddr = server;
}

}  // namespace relvane
