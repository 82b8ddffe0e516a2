#include "PlatformSockets.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <vector>

#include "LoopbackPeer.h"

namespace relvane {
namespace {

using testing::LoopbackPeer;

TEST(PlatformSocketsTest, OversizedDatagramIsAFailureAndTheNextOneArrivesWhole) {
    UdpSocket receiver = UdpSocket::Open(FamilyIpv4);
    ASSERT_TRUE(receiver.Bind(MakeIpv4Address({127, 0, 0, 1}, 0)));
    const uint16_t port = receiver.LocalAddress()->Port();
    LoopbackPeer sender;
    ASSERT_TRUE(sender.SendTo(port, std::vector<uint8_t>(9000, 0x11)));
    ASSERT_TRUE(sender.SendTo(port, std::vector<uint8_t>(100, 0x22)));

    std::vector<uint8_t> buffer(8192);
    SocketAddress from;
    ASSERT_EQ(WaitReadable({&receiver}, nullptr, 5'000'000).Result, WaitOutcome::Kind::Ready);
    EXPECT_EQ(receiver.ReceiveFrom(buffer.data(), buffer.size(), from), -1);
    EXPECT_EQ(LastSocketError(), EMSGSIZE);
    ASSERT_EQ(WaitReadable({&receiver}, nullptr, 5'000'000).Result, WaitOutcome::Kind::Ready);
    EXPECT_EQ(receiver.ReceiveFrom(buffer.data(), buffer.size(), from), 100);
    EXPECT_EQ(from.Port(), sender.Port());
}

TEST(PlatformSocketsTest, IpxSocketsAreNotAvailableOnThisHost) {
    EXPECT_FALSE(UdpSocket::Open(FamilyIpx).IsValid());
}

TEST(PlatformSocketsTest, InetAddrConvertsDottedQuadsOnly) {
    EXPECT_EQ(InetAddr("10.0.0.5"), (Ipv4Bytes{10, 0, 0, 5}));
    EXPECT_EQ(InetAddr("quake.example"), InetAddrNone);
    EXPECT_EQ(InetAddr("255.255.255.255"), InetAddrNone);
}

TEST(PlatformSocketsTest, WakeSignalEndsAWaitWithoutTimeLimit) {
    UdpSocket socket = UdpSocket::Open(FamilyIpv4);
    ASSERT_TRUE(socket.Bind(MakeIpv4Address({127, 0, 0, 1}, 0)));
    WakeSignal wake;
    wake.Signal();
    const WaitOutcome outcome = WaitReadable({&socket}, &wake, -1);
    EXPECT_EQ(outcome.Result, WaitOutcome::Kind::Ready);
    EXPECT_TRUE(outcome.Woken);
    EXPECT_FALSE(outcome.Readable[0]);
}

TEST(PlatformSocketsTest, LocalPairCarriesHeadAndBodyWholeAndRefusesOversizedBodies) {
    auto pair = LocalDatagramEnd::OpenPair();
    ASSERT_TRUE(pair);
    LocalDatagramEnd& writer = pair->first;
    LocalDatagramEnd& reader = pair->second;
    const std::vector<uint8_t> head{1, 2, 3, 4};
    ASSERT_TRUE(writer.SendNow(head, std::vector<uint8_t>(100, 0x11)));
    ASSERT_TRUE(writer.SendNow(head, std::vector<uint8_t>{0x22, 0x23}));

    std::array<uint8_t, 4> readHead{};
    std::vector<uint8_t> body(10);
    const int handle = reader.NativeHandle();
    ASSERT_EQ(WaitReadableHandles(&handle, 1, nullptr, 5'000'000).Result, WaitOutcome::Kind::Ready);
    EXPECT_EQ(reader.Receive(readHead, body.data(), body.size()), -1);
    EXPECT_EQ(LastSocketError(), EMSGSIZE);
    EXPECT_EQ(reader.Receive(readHead, body.data(), body.size()), 2);
    EXPECT_EQ(std::vector<uint8_t>(readHead.begin(), readHead.end()), head);
    EXPECT_EQ(body[0], 0x22);
    EXPECT_EQ(body[1], 0x23);
    // Nothing waiting: no wait either.
    EXPECT_EQ(reader.Receive(readHead, body.data(), body.size()), -1);
    EXPECT_EQ(LastSocketError(), EAGAIN);
}

TEST(PlatformSocketsTest, LocalPairRefusesAtOnceWhenItsQueueIsFull) {
    auto pair = LocalDatagramEnd::OpenPair();
    ASSERT_TRUE(pair);
    const std::vector<uint8_t> body(4096, 0x33);
    int sent = 0;
    while (sent < 100000 && pair->first.SendNow({}, body)) ++sent;
    EXPECT_LT(sent, 100000);
    EXPECT_EQ(LastSocketError(), EAGAIN);
}

}  // namespace
}  // namespace relvane
