// A connection endpoint takes what is waiting on a socket in one batch and
// sends what it forwards in one call: order, fairness between the two
// directions, and per-datagram errors and counters stay as for one datagram
// at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "RelayFixture.h"

namespace relvane::testing {
namespace {

constexpr int BurstLength = 1000;
// Datagrams in flight per direction: enough to fill batches, few enough that
// the loopback queues never overflow.
constexpr int InFlight = 64;

Datagram Numbered(uint8_t tag, int sequence) { return Bytes({tag, sequence & 0xFF, (sequence >> 8) & 0xFF}); }
int SequenceOf(const Datagram& datagram) { return datagram.size() == 3 ? datagram[1] | (datagram[2] << 8) : -1; }

class ConnectionBatchTest : public RelayFixture {
protected:
    void SetUp() override {
        RelayFixture::SetUp();
        ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0x80, 0, 0, 12, 1, 'Q', 'U', 'A', 'K', 'E', 0, 3})));
        const std::optional<Received> request = Server.Receive();
        ASSERT_TRUE(request);
        const uint16_t port = GameServer.Port();
        ASSERT_TRUE(Server.SendTo(request->From, Bytes({0x80, 0, 0, 9, 0x81, port & 0xFF, port >> 8, 0, 0})));
        const std::optional<Received> accepted = Client.Receive();
        ASSERT_TRUE(accepted);
        EndpointPort = static_cast<uint16_t>(accepted->Data[5] | (accepted->Data[6] << 8));
        // The endpoint's server side, as the game server sees it.
        ASSERT_TRUE(Client.SendTo(EndpointPort, Bytes({0x00})));
        const std::optional<Received> first = GameServer.Receive();
        ASSERT_TRUE(first);
        EndpointServerSide = first->From;
    }

    LoopbackPeer GameServer;
    uint16_t EndpointPort = 0;
    SocketAddress EndpointServerSide;
};

// Receives whatever arrives at peer within a moment; each must be the next
// in sequence.
void TakeArrivals(LoopbackPeer& peer, uint8_t tag, int& next) {
    while (const std::optional<Received> arrival = peer.Receive(std::chrono::milliseconds(1))) {
        ASSERT_EQ(arrival->Data.at(0), tag);
        ASSERT_EQ(SequenceOf(arrival->Data), next) << "out of order or lost";
        ++next;
    }
}

TEST_F(ConnectionBatchTest, BurstsBothWaysArriveCompleteAndInOrderAndAreCountedExactly) {
    const int64_t clientBefore = Counters().ClientPackets.load();
    const int64_t serverBefore = Counters().ServerPackets.load();
    int sentUp = 0, sentDown = 0, arrivedUp = 0, arrivedDown = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((arrivedUp < BurstLength || arrivedDown < BurstLength) && std::chrono::steady_clock::now() < deadline) {
        for (; sentUp < BurstLength && sentUp - arrivedUp < InFlight; ++sentUp)
            ASSERT_TRUE(Client.SendTo(EndpointPort, Numbered(0x11, sentUp)));
        for (; sentDown < BurstLength && sentDown - arrivedDown < InFlight; ++sentDown)
            ASSERT_TRUE(GameServer.SendTo(EndpointServerSide, Numbered(0x22, sentDown)));
        ASSERT_NO_FATAL_FAILURE(TakeArrivals(GameServer, 0x11, arrivedUp));
        ASSERT_NO_FATAL_FAILURE(TakeArrivals(Client, 0x22, arrivedDown));
    }
    EXPECT_EQ(arrivedUp, BurstLength);
    EXPECT_EQ(arrivedDown, BurstLength);
    EXPECT_EQ(Counters().ClientPackets.load() - clientBefore, BurstLength);
    EXPECT_EQ(Counters().ServerPackets.load() - serverBefore, BurstLength);
    EXPECT_TRUE(GameServer.NothingWithin(std::chrono::milliseconds(100)));  // nothing twice
}

TEST_F(ConnectionBatchTest, ServerDatagramsPassWhileTheClientSideFloods) {
    // The client and two strangers keep the client side readable: the
    // client's datagrams are forwarded, the strangers' dropped.
    std::atomic<bool> flooding{true};
    LoopbackPeer strangers[2];
    std::vector<std::thread> floods;
    floods.emplace_back([&] {
        for (int sequence = 0; flooding.load(); ++sequence) (void)Client.SendTo(EndpointPort, Numbered(0x33, sequence));
    });
    for (LoopbackPeer& stranger : strangers)
        floods.emplace_back([&] {
            for (int sequence = 0; flooding.load(); ++sequence) (void)stranger.SendTo(EndpointPort, Numbered(0x34, sequence));
        });
    // One at a time: each must get through while the client side never runs dry.
    int arrived = 0;
    for (int sequence = 0; sequence < 100; ++sequence) {
        if (!GameServer.SendTo(EndpointServerSide, Numbered(0x44, sequence))) break;
        const std::optional<Received> atClient = Client.Receive(std::chrono::seconds(10));
        if (!atClient || atClient->Data != Numbered(0x44, sequence)) break;
        ++arrived;
    }
    flooding.store(false);
    for (std::thread& flood : floods) flood.join();
    EXPECT_EQ(arrived, 100);
}

TEST_F(ConnectionBatchTest, OversizedDatagramAmongOthersIsDroppedAloneEachWay) {
    const int64_t clientBefore = Counters().ClientPackets.load();
    const int64_t serverBefore = Counters().ServerPackets.load();
    ASSERT_TRUE(Client.SendTo(EndpointPort, Numbered(0x55, 1)));
    ASSERT_TRUE(Client.SendTo(EndpointPort, Datagram(9000, 0x66)));
    ASSERT_TRUE(Client.SendTo(EndpointPort, Numbered(0x55, 2)));
    ASSERT_TRUE(GameServer.SendTo(EndpointServerSide, Numbered(0x77, 1)));
    ASSERT_TRUE(GameServer.SendTo(EndpointServerSide, Datagram(9000, 0x88)));
    ASSERT_TRUE(GameServer.SendTo(EndpointServerSide, Numbered(0x77, 2)));

    for (const int sequence : {1, 2}) {
        const std::optional<Received> atServer = GameServer.Receive();
        ASSERT_TRUE(atServer);
        EXPECT_EQ(atServer->Data, Numbered(0x55, sequence));
        const std::optional<Received> atClient = Client.Receive();
        ASSERT_TRUE(atClient);
        EXPECT_EQ(atClient->Data, Numbered(0x77, sequence));
    }
    ASSERT_TRUE(Window.WaitForLine("Client Receive Error"));
    ASSERT_TRUE(Window.WaitForLine("Server Receive Error"));
    EXPECT_EQ(Counters().ClientPackets.load() - clientBefore, 2);
    EXPECT_EQ(Counters().ServerPackets.load() - serverBefore, 2);
    const std::vector<std::string> lines = TrafficLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Client Receive Error"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Server Receive Error"), 1);
    EXPECT_TRUE(GameServer.NothingWithin(std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace relvane::testing
