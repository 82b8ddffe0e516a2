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
    EXPECT_EQ(LastSocketError(), SocketErrorCode(SocketError::MessageTooLong));
    ASSERT_EQ(WaitReadable({&receiver}, nullptr, 5'000'000).Result, WaitOutcome::Kind::Ready);
    EXPECT_EQ(receiver.ReceiveFrom(buffer.data(), buffer.size(), from), 100);
    EXPECT_EQ(from.Port(), sender.Port());
}

// Receives batches until count datagrams (or failures) have been reported.
std::vector<ReceiveSlot> ReceiveBatches(UdpSocket& receiver, size_t count, std::vector<std::vector<uint8_t>>& buffers) {
    std::vector<ReceiveSlot> reported;
    while (reported.size() < count) {
        if (WaitReadable({&receiver}, nullptr, 5'000'000).Result != WaitOutcome::Kind::Ready) break;
        std::array<ReceiveSlot, MaxBatchDatagrams> batch{};
        const size_t first = reported.size();
        for (size_t i = 0; i < batch.size(); ++i) {
            buffers.emplace_back(8192);
            batch[i].Buffer = buffers.back().data();
            batch[i].Capacity = buffers.back().size();
        }
        const size_t filled = receiver.ReceiveBatch(batch);
        EXPECT_GE(filled, 1u);
        reported.insert(reported.end(), batch.begin(), batch.begin() + static_cast<long>(filled));
        EXPECT_GT(reported.size(), first);
    }
    return reported;
}

TEST(PlatformSocketsTest, BatchReportsAnOversizedDatagramInItsOwnSlotAndKeepsTheOthersInOrder) {
    UdpSocket receiver = UdpSocket::Open(FamilyIpv4);
    ASSERT_TRUE(receiver.Bind(MakeIpv4Address({127, 0, 0, 1}, 0)));
    const uint16_t port = receiver.LocalAddress()->Port();
    LoopbackPeer sender;
    const std::vector<size_t> lengths = {100, 9000, 0, 8192, 8193, 3};
    for (size_t index = 0; index < lengths.size(); ++index)
        ASSERT_TRUE(sender.SendTo(port, std::vector<uint8_t>(lengths[index], static_cast<uint8_t>(index + 1))));

    std::vector<std::vector<uint8_t>> buffers;
    const std::vector<ReceiveSlot> reported = ReceiveBatches(receiver, lengths.size(), buffers);
    ASSERT_EQ(reported.size(), lengths.size());
    for (size_t index = 0; index < lengths.size(); ++index) {
        SCOPED_TRACE(index);
        const ReceiveSlot& slot = reported[index];
        if (lengths[index] > 8192) {
            EXPECT_EQ(slot.Length, -1);
            EXPECT_EQ(slot.Error, SocketErrorCode(SocketError::MessageTooLong));
            continue;
        }
        ASSERT_EQ(slot.Length, static_cast<int>(lengths[index]));
        EXPECT_EQ(slot.Source.Port(), sender.Port());
        EXPECT_EQ(std::vector<uint8_t>(slot.Buffer, slot.Buffer + slot.Length),
                  std::vector<uint8_t>(lengths[index], static_cast<uint8_t>(index + 1)));
    }
}

TEST(PlatformSocketsTest, BatchSendGoesOutInOrderAndAFailedDatagramLeavesTheRestGoing) {
    UdpSocket sender = UdpSocket::Open(FamilyIpv4);
    ASSERT_TRUE(sender.Bind(MakeIpv4Address({127, 0, 0, 1}, 0)));
    LoopbackPeer receiver;
    const std::vector<uint8_t> first(10, 0xA1);
    const std::vector<uint8_t> tooLong(70000, 0xA2);  // beyond what UDP can carry
    const std::vector<uint8_t> last(20, 0xA3);
    std::array<SendSlot, 3> batch{SendSlot{first}, SendSlot{tooLong}, SendSlot{last}};
    sender.SendBatch(batch, receiver.Address());
    EXPECT_EQ(batch[0].Sent, 10);
    EXPECT_EQ(batch[1].Sent, -1);
    EXPECT_EQ(batch[1].Error, SocketErrorCode(SocketError::MessageTooLong));
    EXPECT_EQ(batch[2].Sent, 20);
    const std::optional<testing::Received> one = receiver.Receive();
    const std::optional<testing::Received> two = receiver.Receive();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->Data, first);
    EXPECT_EQ(two->Data, last);
}

// Windows reports an ICMP port-unreachable for an earlier send as a failure
// of the next receive, unless the socket is told not to: one client that
// went away would fail the socket that serves all the others.
TEST(PlatformSocketsTest, SocketThatSentToAClosedPortGoesOnReceiving) {
    UdpSocket socket = UdpSocket::Open(FamilyIpv4);
    ASSERT_TRUE(socket.Bind(MakeIpv4Address({127, 0, 0, 1}, 0)));
    uint16_t closedPort = 0;
    {
        UdpSocket gone = UdpSocket::Open(FamilyIpv4);
        ASSERT_TRUE(gone.Bind(MakeIpv4Address({127, 0, 0, 1}, 0)));
        closedPort = gone.LocalAddress()->Port();
    }
    LoopbackPeer peer;
    std::vector<uint8_t> buffer(64);
    SocketAddress from;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(socket.SendTo(std::vector<uint8_t>{0x01}.data(), 1, MakeIpv4Address({127, 0, 0, 1}, closedPort)), 1);
        // The port-unreachable has come back once a datagram sent after it arrives.
        ASSERT_TRUE(peer.SendTo(socket.LocalAddress()->Port(), std::vector<uint8_t>{0x02, static_cast<uint8_t>(round)}));
        ASSERT_EQ(WaitReadable({&socket}, nullptr, 5'000'000).Result, WaitOutcome::Kind::Ready);
        ASSERT_EQ(socket.ReceiveFrom(buffer.data(), buffer.size(), from), 2) << "error " << LastSocketError();
        EXPECT_EQ(buffer[1], round);
        EXPECT_EQ(from.Port(), peer.Port());
    }
    // The batched receive, as a connection endpoint takes its datagrams.
    ASSERT_EQ(socket.SendTo(std::vector<uint8_t>{0x01}.data(), 1, MakeIpv4Address({127, 0, 0, 1}, closedPort)), 1);
    ASSERT_TRUE(peer.SendTo(socket.LocalAddress()->Port(), std::vector<uint8_t>{0x03}));
    ASSERT_EQ(WaitReadable({&socket}, nullptr, 5'000'000).Result, WaitOutcome::Kind::Ready);
    std::array<ReceiveSlot, 4> batch{};
    for (ReceiveSlot& slot : batch) {
        slot.Buffer = buffer.data();
        slot.Capacity = buffer.size();
    }
    ASSERT_GE(socket.ReceiveBatch(batch), 1u);
    EXPECT_EQ(batch[0].Length, 1) << "error " << batch[0].Error;
}

TEST(PlatformSocketsTest, BindToATakenPortFailsWithTheSocketLibrarysCode) {
    UdpSocket holder = UdpSocket::Open(FamilyIpv4);
    ASSERT_TRUE(holder.Bind(MakeIpv4Address({0, 0, 0, 0}, 0)));
    const uint16_t port = holder.LocalAddress()->Port();
    UdpSocket second = UdpSocket::Open(FamilyIpv4);
    EXPECT_FALSE(second.Bind(MakeIpv4Address({0, 0, 0, 0}, port)));
    EXPECT_EQ(LastSocketError(), SocketErrorCode(SocketError::AddressInUse));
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
    EXPECT_EQ(LastSocketError(), SocketErrorCode(SocketError::MessageTooLong));
    EXPECT_EQ(reader.Receive(readHead, body.data(), body.size()), 2);
    EXPECT_EQ(std::vector<uint8_t>(readHead.begin(), readHead.end()), head);
    EXPECT_EQ(body[0], 0x22);
    EXPECT_EQ(body[1], 0x23);
    // Nothing waiting: no wait either.
    EXPECT_EQ(reader.Receive(readHead, body.data(), body.size()), -1);
    EXPECT_EQ(LastSocketError(), SocketErrorCode(SocketError::WouldBlock));
}

TEST(PlatformSocketsTest, LocalPairRefusesAtOnceWhenItsQueueIsFull) {
    auto pair = LocalDatagramEnd::OpenPair();
    ASSERT_TRUE(pair);
    const std::vector<uint8_t> body(4096, 0x33);
    int sent = 0;
    while (sent < 100000 && pair->first.SendNow({}, body)) ++sent;
    EXPECT_LT(sent, 100000);
    EXPECT_EQ(LastSocketError(), SocketErrorCode(SocketError::WouldBlock));
}

}  // namespace
}  // namespace relvane
