// The wait over many sockets: it reports by key the sockets with a datagram
// waiting, again until the datagram is read, and never a forgotten one.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "PlatformSockets.h"
#include "ReadinessPoller.h"

namespace relvane {
namespace {

UdpSocket BoundLoopbackSocket() {
    UdpSocket socket = UdpSocket::Open(FamilyIpv4);
    EXPECT_TRUE(socket.Bind(MakeIpv4Address({127, 0, 0, 1}, 0)));
    return socket;
}

TEST(ReadinessPollerTest, ReportsReadySocketsByKeyUntilReadAndNeverForgottenOnes) {
    ReadinessPoller poller;
    ASSERT_TRUE(poller.IsValid());
    std::vector<UdpSocket> sockets;
    for (int i = 0; i < 3; ++i) sockets.push_back(BoundLoopbackSocket());
    for (uint64_t key = 0; key < sockets.size(); ++key)
        ASSERT_TRUE(poller.Watch(sockets[key].NativeHandle(), 100 + key));
    std::array<uint64_t, 8> ready{};
    EXPECT_EQ(poller.Wait(ready, 0), 0);  // nothing waiting: the time-out

    UdpSocket sender = BoundLoopbackSocket();
    const uint8_t datagram[] = {1, 2, 3};
    ASSERT_EQ(sender.SendTo(datagram, sizeof datagram, *sockets[1].LocalAddress()), 3);
    ASSERT_EQ(poller.Wait(ready, 5'000'000), 1);
    EXPECT_EQ(ready[0], 101u);
    ASSERT_EQ(poller.Wait(ready, 0), 1);  // still unread: reported again
    EXPECT_EQ(ready[0], 101u);

    uint8_t buffer[16];
    SocketAddress source;
    ASSERT_EQ(sockets[1].ReceiveFrom(buffer, sizeof buffer, source), 3);
    EXPECT_EQ(poller.Wait(ready, 0), 0);

    poller.Forget(sockets[2].NativeHandle());
    ASSERT_EQ(sender.SendTo(datagram, sizeof datagram, *sockets[2].LocalAddress()), 3);
    ASSERT_EQ(sender.SendTo(datagram, sizeof datagram, *sockets[0].LocalAddress()), 3);
    ASSERT_EQ(poller.Wait(ready, 5'000'000), 1);
    EXPECT_EQ(ready[0], 100u);  // the forgotten socket's datagram wakes nobody
}

}  // namespace
}  // namespace relvane
