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

// The IPv6 side: datagrams over ::1, and IPv4 peers of dual-stack and
// IPv6-only sockets.
class PlatformSocketsIpv6Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<std::string> why = testing::WhyNoIpv6Loopback()) GTEST_SKIP() << *why;
    }

    static UdpSocket Bound(uint16_t family, Ipv6Stack stack, const SocketAddress& local) {
        UdpSocket socket = UdpSocket::Open(family, stack);
        EXPECT_TRUE(socket.IsValid()) << SocketErrorText(LastSocketError());
        EXPECT_TRUE(socket.Bind(local)) << SocketErrorText(LastSocketError());
        return socket;
    }
};

struct Arrival {
    std::vector<uint8_t> Data;
    SocketAddress From;
};

// One datagram, waited for up to 5 s; nullopt when none came or the receive failed.
std::optional<Arrival> ReceiveOne(UdpSocket& socket) {
    if (WaitReadable({&socket}, nullptr, 5'000'000).Result != WaitOutcome::Kind::Ready) return std::nullopt;
    Arrival arrival;
    arrival.Data.resize(8192);
    const int length = socket.ReceiveFrom(arrival.Data.data(), arrival.Data.size(), arrival.From);
    if (length < 0) return std::nullopt;
    arrival.Data.resize(static_cast<size_t>(length));
    return arrival;
}

const SocketAddress AnyIpv6 = MakeIpv6Address(Ipv6Bytes{}, 0);

TEST_F(PlatformSocketsIpv6Test, DatagramsGoBothWaysOverIpv6LoopbackWithTheirSourcesWhole) {
    for (const Ipv6Stack stack : {Ipv6Stack::DualStack, Ipv6Stack::Ipv6Only}) {
        SCOPED_TRACE(stack == Ipv6Stack::DualStack ? "dual-stack" : "IPv6-only");
        UdpSocket a = Bound(FamilyIpv6, stack, MakeIpv6Address(testing::Loopback6, 0));
        UdpSocket b = Bound(FamilyIpv6, stack, MakeIpv6Address(testing::Loopback6, 0));
        ASSERT_EQ(a.Family(), FamilyIpv6);
        const SocketAddress aAddress = a.LocalAddress().value_or(SocketAddress{});
        const SocketAddress bAddress = b.LocalAddress().value_or(SocketAddress{});
        ASSERT_EQ(aAddress.Family(), FamilyIpv6);
        EXPECT_EQ(aAddress.Ipv6(), testing::Loopback6);
        EXPECT_NE(aAddress.Port(), 0);
        EXPECT_EQ(FormatSocketAddress(aAddress), "[::1]:" + std::to_string(aAddress.Port()));

        ASSERT_EQ(a.SendTo(std::vector<uint8_t>{1, 2, 3}.data(), 3, bAddress), 3) << SocketErrorText(LastSocketError());
        std::optional<Arrival> arrival = ReceiveOne(b);
        ASSERT_TRUE(arrival);
        EXPECT_EQ(arrival->Data, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(arrival->From, aAddress);
        // The answer goes back to the source as received.
        ASSERT_EQ(b.SendTo(std::vector<uint8_t>{9}, std::vector<uint8_t>{8, 7}, arrival->From), 3);
        arrival = ReceiveOne(a);
        ASSERT_TRUE(arrival);
        EXPECT_EQ(arrival->Data, (std::vector<uint8_t>{9, 8, 7}));
        EXPECT_EQ(arrival->From, bAddress);

        // The batched calls, as the relay's loops move datagrams.
        const std::vector<std::vector<uint8_t>> data = {{4}, {5, 5}, {6, 6, 6}};
        std::vector<SendSlot> sends(data.size());
        for (size_t i = 0; i < data.size(); ++i) sends[i].Data = data[i];
        a.SendBatch(sends, bAddress);
        for (const SendSlot& slot : sends) EXPECT_EQ(slot.Sent, static_cast<int>(slot.Data.size())) << slot.Error;
        std::vector<std::vector<uint8_t>> buffers;
        const std::vector<ReceiveSlot> received = ReceiveBatches(b, data.size(), buffers);
        ASSERT_EQ(received.size(), data.size());
        for (size_t i = 0; i < data.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(received[i].Length, static_cast<int>(data[i].size())) << received[i].Error;
            EXPECT_EQ(std::vector<uint8_t>(received[i].Buffer, received[i].Buffer + received[i].Length), data[i]);
            EXPECT_EQ(received[i].Source, aAddress);
        }
    }
}

TEST_F(PlatformSocketsIpv6Test, Ipv4ClientOfADualStackSocketIsSeenAndAnsweredAsIpv4) {
    UdpSocket server = Bound(FamilyIpv6, Ipv6Stack::DualStack, AnyIpv6);
    const uint16_t port = server.LocalAddress().value_or(SocketAddress{}).Port();
    ASSERT_NE(port, 0);
    // The socket holds the port's IPv4 side too.
    UdpSocket rival = UdpSocket::Open(FamilyIpv4);
    EXPECT_FALSE(rival.Bind(MakeIpv4Address({0, 0, 0, 0}, port)));

    UdpSocket client = Bound(FamilyIpv4, Ipv6Stack::DualStack, MakeIpv4Address({127, 0, 0, 1}, 0));
    const SocketAddress clientAddress = client.LocalAddress().value_or(SocketAddress{});
    ASSERT_EQ(client.SendTo(std::vector<uint8_t>{1}.data(), 1, MakeIpv4Address({127, 0, 0, 1}, port)), 1);
    std::optional<Arrival> arrival = ReceiveOne(server);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(FormatSocketAddress(arrival->From), FormatSocketAddress(clientAddress));
    EXPECT_EQ(arrival->From, clientAddress);

    // An IPv4 destination given to the dual-stack socket.
    ASSERT_EQ(server.SendTo(std::vector<uint8_t>{2}.data(), 1, arrival->From), 1) << SocketErrorText(LastSocketError());
    arrival = ReceiveOne(client);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->Data, std::vector<uint8_t>{2});
    EXPECT_EQ(arrival->From, MakeIpv4Address({127, 0, 0, 1}, port));

    // A mapped destination given to the IPv4 socket.
    ASSERT_EQ(client.SendTo(std::vector<uint8_t>{3}.data(), 1, MapIpv4(MakeIpv4Address({127, 0, 0, 1}, port))), 1)
        << SocketErrorText(LastSocketError());
    // The batched calls convert alike.
    ASSERT_EQ(client.SendTo(std::vector<uint8_t>{4}.data(), 1, MakeIpv4Address({127, 0, 0, 1}, port)), 1);
    std::vector<std::vector<uint8_t>> buffers;
    const std::vector<ReceiveSlot> received = ReceiveBatches(server, 2, buffers);
    ASSERT_EQ(received.size(), 2u);
    for (size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(received[i].Length, 1) << received[i].Error;
        EXPECT_EQ(received[i].Buffer[0], 3 + i);
        EXPECT_EQ(received[i].Source, clientAddress);
    }
    const std::vector<std::vector<uint8_t>> data = {{5}, {6}};
    std::vector<SendSlot> sends(data.size());
    for (size_t i = 0; i < data.size(); ++i) sends[i].Data = data[i];
    server.SendBatch(sends, clientAddress);
    for (const SendSlot& slot : sends) EXPECT_EQ(slot.Sent, 1) << SocketErrorText(slot.Error);
    for (const std::vector<uint8_t>& expected : data) {
        arrival = ReceiveOne(client);
        ASSERT_TRUE(arrival);
        EXPECT_EQ(arrival->Data, expected);
    }
}

TEST_F(PlatformSocketsIpv6Test, Ipv6OnlySocketRefusesIpv4TrafficAndLeavesItsPortToIpv4) {
    UdpSocket only = Bound(FamilyIpv6, Ipv6Stack::Ipv6Only, AnyIpv6);
    const uint16_t port = only.LocalAddress().value_or(SocketAddress{}).Port();
    ASSERT_NE(port, 0);
    // The port's IPv4 side is free for an IPv4 socket, which takes the
    // client's datagram: the IPv6-only socket never sees it.
    UdpSocket ipv4 = Bound(FamilyIpv4, Ipv6Stack::DualStack, MakeIpv4Address({0, 0, 0, 0}, port));
    LoopbackPeer client;
    ASSERT_TRUE(client.SendTo(port, {1}));
    std::optional<Arrival> arrival = ReceiveOne(ipv4);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->From, client.Address());
    // Nor does it send to an IPv4 host.
    EXPECT_EQ(only.SendTo(std::vector<uint8_t>{2}.data(), 1, client.Address()), -1);

    // What it takes first is the marker sent over IPv6 after the IPv4 datagram arrived.
    UdpSocket marker = Bound(FamilyIpv6, Ipv6Stack::Ipv6Only, MakeIpv6Address(testing::Loopback6, 0));
    ASSERT_EQ(marker.SendTo(std::vector<uint8_t>{3}.data(), 1, MakeIpv6Address(testing::Loopback6, port)), 1);
    arrival = ReceiveOne(only);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->Data, std::vector<uint8_t>{3});
    EXPECT_EQ(arrival->From, marker.LocalAddress());
}

TEST_F(PlatformSocketsIpv6Test, Ipv4SocketFailsForATrueIpv6Destination) {
    UdpSocket ipv4 = Bound(FamilyIpv4, Ipv6Stack::DualStack, MakeIpv4Address({127, 0, 0, 1}, 0));
    UdpSocket ipv6 = Bound(FamilyIpv6, Ipv6Stack::Ipv6Only, MakeIpv6Address(testing::Loopback6, 0));
    EXPECT_EQ(ipv4.SendTo(std::vector<uint8_t>{1}.data(), 1, ipv6.LocalAddress().value_or(SocketAddress{})), -1);
    EXPECT_EQ(ipv4.Family(), FamilyIpv4);
    ipv4.Close();
    EXPECT_EQ(ipv4.Family(), 0);
}

}  // namespace
}  // namespace relvane
