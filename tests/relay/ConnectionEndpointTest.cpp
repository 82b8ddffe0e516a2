// A connection endpoint: made from a flow's socket, which it keeps with its
// port; the client's retried requests, which it sends from there and whose
// answers it hands back; and its batches: it takes what is waiting on a
// socket in one batch and sends what it forwards in one call, while order,
// fairness between the two directions, and per-datagram errors and counters
// stay as for one datagram at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "LoopContext.h"
#include "RelayFixture.h"
#include "endpoint/ConnectionEndpoint.h"
#include "sockets/EnginePlatform.h"
#include "NetQuakeDatagrams.h"

namespace relvane::testing {
namespace {

constexpr int BurstLength = 1000;
// Datagrams in flight per direction: enough to fill batches, few enough that
// the loopback queues never overflow.
constexpr int InFlight = 64;

Datagram Numbered(uint8_t tag, int sequence) { return Bytes({tag, sequence & 0xFF, (sequence >> 8) & 0xFF}); }
int SequenceOf(const Datagram& datagram) { return datagram.size() == 3 ? datagram[1] | (datagram[2] << 8) : -1; }

// A connection endpoint's client side that, once made endless, always has a
// full batch from the client waiting and never takes the real datagram that
// keeps it readable: the server side is served only if every pass of the
// loop serves both sides.
class EndlessClientSide final : public DatagramSocket {
public:
    EndlessClientSide(std::unique_ptr<DatagramSocket> real, const std::atomic<bool>& endless)
        : Real(std::move(real)), Endless(endless) {}

    bool Bind(const SocketAddress& local) override { return Real->Bind(local); }
    bool EnableBroadcast() override { return Real->EnableBroadcast(); }
    std::optional<SocketAddress> LocalAddress() const override { return Real->LocalAddress(); }
    int ReceiveFrom(uint8_t* buffer, size_t capacity, SocketAddress& source) override {
        return Real->ReceiveFrom(buffer, capacity, source);
    }
    int SendTo(const uint8_t* data, size_t length, const SocketAddress& destination) override {
        return Real->SendTo(data, length, destination);
    }
    bool Close() override { return Real->Close(); }
    int WaitHandle() const override { return Real->WaitHandle(); }
    // Loop thread only.
    size_t ReceiveBatch(std::span<ReceiveSlot> batch) override {
        if (!Endless.load()) {
            const size_t filled = Real->ReceiveBatch(batch);
            if (batch.front().Length >= 0) LastClient = batch.front().Source;
            return filled;
        }
        for (ReceiveSlot& slot : batch) {
            slot.Buffer[0] = 0x99;
            slot.Length = 1;
            slot.Source = LastClient;
        }
        return batch.size();
    }

private:
    std::unique_ptr<DatagramSocket> Real;
    const std::atomic<bool>& Endless;
    SocketAddress LastClient;
};

// The platform's sockets and threads; connection client sides are endless on demand.
class EndlessClientFactory final : public EnginePlatform {
public:
    std::atomic<bool> Endless{false};

    std::unique_ptr<DatagramSocket> OpenSocket(uint16_t family, SocketRole role, Ipv6Stack stack = Ipv6Stack::DualStack) override {
        std::unique_ptr<DatagramSocket> socket = SystemEnginePlatform().OpenSocket(family, role, stack);
        if (!socket || role != SocketRole::ConnectionClient) return socket;
        return std::make_unique<EndlessClientSide>(std::move(socket), Endless);
    }
    PlatformThread StartThread(std::function<void()> body, size_t stackBytes) override {
        return SystemEnginePlatform().StartThread(std::move(body), stackBytes);
    }
    std::unique_ptr<WakeSignal> OpenWakeSignal() override { return SystemEnginePlatform().OpenWakeSignal(); }
};

class ConnectionBatchTest : public RelayFixture {
protected:
    void SetUp() override {
        // The fixture's own set-up, with the factory above.
        Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));
        Engine = std::make_unique<RelayEngine>(Window, Settings(), Sockets);
        ListenPort = Engine->StartListener(FamilyIpv4, 0);
        ASSERT_NE(ListenPort, 0);
        SetUpLines = Window.LineCount();
        ASSERT_TRUE(Client.SendTo(ListenPort, NetQuakeConnectRequest()));
        const std::optional<Received> request = Server.Receive();
        ASSERT_TRUE(request);
        const uint16_t port = GameServer.Port();
        ASSERT_TRUE(Server.SendTo(request->From, NetQuakeAcceptReply(port)));
        const std::optional<Received> accepted = Client.Receive();
        ASSERT_TRUE(accepted);
        EndpointPort = AcceptedPort(accepted->Data);
        // The endpoint's server side, as the game server sees it.
        ASSERT_TRUE(Client.SendTo(EndpointPort, Bytes({0x00})));
        const std::optional<Received> first = GameServer.Receive();
        ASSERT_TRUE(first);
        EndpointServerSide = first->From;
    }

    EndlessClientFactory Sockets;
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

TEST_F(ConnectionBatchTest, ServerDatagramsPassWhileTheClientSideNeverRunsDry) {
    Sockets.Endless.store(true);
    // Never taken: it keeps the client side readable for good.
    ASSERT_TRUE(Client.SendTo(EndpointPort, Bytes({0x99})));
    // One at a time, each to be relayed while a full batch waits at the client side.
    for (int sequence = 0; sequence < 100; ++sequence) {
        ASSERT_TRUE(GameServer.SendTo(EndpointServerSide, Numbered(0x44, sequence)));
        const std::optional<Received> atClient = Client.Receive(std::chrono::seconds(10));
        ASSERT_TRUE(atClient) << "datagram " << sequence << " starved";
        ASSERT_EQ(atClient->Data, Numbered(0x44, sequence));
    }
    const int64_t forwarded = Counters().ClientPackets.load();
    EXPECT_TRUE(Eventually([&] { return Counters().ClientPackets.load() > forwarded; }));  // still endless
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

// --- Made alone from a flow's socket --------------------------------------------------------

class ConnectionEndpointAloneTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Loops.Serving()); }
    // The endpoint for Client and GameServer, made from a flow's socket as a
    // hand-over makes it; FlowPort is that socket's port.
    std::shared_ptr<ConnectionEndpoint> Make() {
        std::unique_ptr<DatagramSocket> flowSocket = Loops.Factory.OpenSocket(FamilyIpv4, SocketRole::ListenerServer);
        EXPECT_TRUE(flowSocket && flowSocket->Bind(LoopbackAddress(0)));
        if (!flowSocket) return nullptr;
        FlowPort = flowSocket->LocalAddress()->Port();
        return ConnectionEndpoint::CreateFromFlow(Loops.Context(), Loops.Loop(), Client.Address(), GameServer.Address(),
                                                  std::move(flowSocket), FamilyIpv4);
    }
    // What the endpoint hands back of the server's answers to retried requests.
    void RecordControlReplies(ConnectionEndpoint& endpoint) {
        endpoint.PassControlRepliesTo([this](std::vector<uint8_t> reply) {
            std::lock_guard lock(RepliesLock);
            Replies.push_back(std::move(reply));
        });
    }
    std::vector<Datagram> ControlReplies() {
        std::lock_guard lock(RepliesLock);
        return Replies;
    }

    LoopContext Loops;
    LoopbackPeer Client;
    LoopbackPeer GameServer;     // the port the accept named
    LoopbackPeer ServerListens;  // the server's listening port, where retries go
    uint16_t FlowPort = 0;
    std::mutex RepliesLock;
    std::vector<Datagram> Replies;
};

TEST_F(ConnectionEndpointAloneTest, ItKeepsTheFlowsSocketAndPortAndCountsAsAConnection) {
    const std::shared_ptr<ConnectionEndpoint> endpoint = Make();
    ASSERT_TRUE(endpoint && endpoint->CanServe());
    const std::optional<SocketAddress> clientSide = endpoint->ClientLocalAddress();
    ASSERT_TRUE(clientSide);
    EXPECT_NE(clientSide->Port(), FlowPort);
    EXPECT_EQ(Loops.Window.Lines(),
              std::vector<std::string>{"New TCP/IP Connection CLocal : " + std::to_string(clientSide->Port()) +
                                       " SLocal : " + std::to_string(FlowPort)});
    EXPECT_EQ(Loops.Counters.Connections.load(), 1);
    endpoint->Start();
    ASSERT_TRUE(Client.SendTo(clientSide->Port(), Bytes({0x01})));
    const std::optional<Received> atServer = GameServer.Receive();
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->From.Port(), FlowPort);  // the server sees the port it accepted
}

TEST_F(ConnectionEndpointAloneTest, WithoutAClientSideItNeitherServesNorCountsAndTheFlowsSocketGoesWithIt) {
    Loops.Factory.FailSockets(SocketRole::ConnectionClient, 1);
    std::shared_ptr<ConnectionEndpoint> endpoint = Make();
    ASSERT_TRUE(endpoint);
    EXPECT_FALSE(endpoint->CanServe());
    EXPECT_FALSE(endpoint->ClientLocalAddress());
    ASSERT_EQ(Loops.Window.ErrorBoxes().size(), 1u);
    EXPECT_TRUE(Loops.Window.ErrorBoxes()[0].starts_with("Error : Can't create socket WSAError : "));
    EXPECT_EQ(Loops.Counters.Connections.load(), 0);
    endpoint->Start();
    ASSERT_TRUE(Loops.OnLoop([] {}));
    EXPECT_EQ(Loops.Loop().KeptCount(), 0);
    EXPECT_FALSE(LoopbackPeer::CanBind(FlowPort));
    endpoint.reset();
    EXPECT_TRUE(Eventually([&] { return LoopbackPeer::CanBind(FlowPort); }));
}

struct RetryCase {
    const char* Name;
    Datagram Answer;     // sent from the server's listening port; an accept names port 0x6540
    bool NamesEndpoint;  // handed back naming the endpoint's client port
};

void PrintTo(const RetryCase& retry, std::ostream* out) { *out << retry.Name; }

class ConnectionEndpointRetryTest : public ConnectionEndpointAloneTest,
                                    public ::testing::WithParamInterface<RetryCase> {};

TEST_P(ConnectionEndpointRetryTest, ARetryLeavesFromTheServerSideAndItsAnswerIsHandedBack) {
    const std::shared_ptr<ConnectionEndpoint> endpoint = Make();
    ASSERT_TRUE(endpoint && endpoint->CanServe());
    RecordControlReplies(*endpoint);
    endpoint->Start();
    const size_t linesBefore = Loops.Window.LineCount();
    endpoint->RelayRetriedRequest(NetQuakeConnectRequest(), ServerListens.Address());
    const std::optional<Received> retry = ServerListens.Receive();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->Data, NetQuakeConnectRequest());
    EXPECT_EQ(retry->From.Port(), FlowPort);
    ASSERT_TRUE(ServerListens.SendTo(retry->From, GetParam().Answer));
    ASSERT_TRUE(Eventually([&] { return !ControlReplies().empty(); }));
    Datagram expected = GetParam().Answer;
    const uint16_t endpointPort = endpoint->ClientLocalAddress()->Port();
    if (GetParam().NamesEndpoint) {
        expected[5] = static_cast<uint8_t>(endpointPort & 0xFF);
        expected[6] = static_cast<uint8_t>(endpointPort >> 8);
    }
    EXPECT_EQ(ControlReplies(), std::vector<Datagram>{expected});
    EXPECT_EQ(Loops.Window.HasLine("Connection request accepted. ServerPort : 25920 LocalPort : " +
                                   std::to_string(ServerListens.Port())),
              GetParam().NamesEndpoint);
    EXPECT_EQ(Loops.Window.LineCount(), linesBefore + (GetParam().NamesEndpoint ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionEndpointRetryTest,
                         ::testing::Values(RetryCase{"Accept", NetQuakeAcceptReply(25920), true},
                                           RetryCase{"Reject", Bytes({0x80, 0, 0, 7, 0x82, 'x', 0}), false}),
                         [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.Name); });

TEST_F(ConnectionEndpointAloneTest, ARetryBeforeTheEndpointServesIsDropped) {
    const std::shared_ptr<ConnectionEndpoint> endpoint = Make();
    ASSERT_TRUE(endpoint && endpoint->CanServe());
    endpoint->RelayRetriedRequest(Bytes({0x01}), ServerListens.Address());
    endpoint->Start();
    endpoint->RelayRetriedRequest(Bytes({0x02}), ServerListens.Address());
    const std::optional<Received> first = ServerListens.Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Data, Bytes({0x02}));
}

}  // namespace
}  // namespace relvane::testing
