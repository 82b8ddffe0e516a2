#include "endpoint/QuakeWorldChild.h"

namespace relvane {

std::shared_ptr<QuakeWorldChild> QuakeWorldChild::Create(EndpointContext& context, EventLoop& loop,
                                                         const SocketAddress& client, uint16_t family) {
    std::shared_ptr<QuakeWorldChild> child(new QuakeWorldChild(context, family, loop));
    // Its server is not known yet: the client's address stands in until the
    // first server datagram names one.
    if (child->OpenServerSide(context.Settings.QwChildPort) && child->OpenClientSide())
        child->CompleteSetUp(client, client);
    child->FollowQuakeWorldClient(client);
    return child;
}

SocketAddress QuakeWorldChild::ClientForServerDatagram(const SocketAddress& source) {
    ServerAddr = source;
    return FollowedClient;
}

}  // namespace relvane
