#include "endpoint/QuakeWorldChild.h"

namespace relvane {

std::shared_ptr<QuakeWorldChild> QuakeWorldChild::Create(EndpointContext& context, const SocketAddress& client,
                                                         uint16_t family) {
    std::shared_ptr<QuakeWorldChild> child(new QuakeWorldChild(context, family));
    // Its server is not known yet: the client's address stands in until the
    // first server datagram names one.
    child->SetUp(client, client, context.Settings.QwChildPort, std::nullopt);
    child->FollowQuakeWorldClient(client);
    return child;
}

void QuakeWorldChild::FollowQuakeWorldClient(const SocketAddress& client) {
    std::lock_guard lock(ChildLock);
    FollowedClient = client;
}

SocketAddress QuakeWorldChild::ClientForServerDatagram(const SocketAddress& source) {
    // Only this thread reads or writes ServerAddr.
    ServerAddr = source;
    std::lock_guard lock(ChildLock);
    return FollowedClient;
}

}  // namespace relvane
