// A listener's NetQuake hand-overs, with the listener's other parts and no
// listener: what becomes of the flow and of the source address it holds when
// a hand-over succeeds, is refused at the limit, or finds no endpoint; and
// which clients' retries go through their connections.

#include "endpoint/ConnectionHandOvers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ListenerParts.h"
#include "NetQuakeDatagrams.h"
#include "RelayFixture.h"

namespace relvane::testing {
namespace {

// Long enough that a connection outlives the steps a test takes with it.
EngineSettings ShortIdle() {
    EngineSettings settings;
    settings.IdleTimeout = std::chrono::seconds(2);
    settings.MaxConnections = 2;
    return settings;
}

class ConnectionHandOversTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Loops.Serving());
        ASSERT_TRUE(Loops.OnLoop([this] { Parts = std::make_unique<ListenerParts>(Loops); }));
        ASSERT_TRUE(Parts->ClientSide.HasSocket());
    }
    void TearDown() override {
        Loops.OnLoop([this] { Parts.reset(); });
    }
    // A connection request's flow for Client, which GameServer's listening
    // port accepts naming its game port; the flow's id and the hand-over's outcome.
    std::optional<size_t> HandOver(uint64_t& flowId) {
        std::optional<size_t> outcome{0};
        EXPECT_TRUE(Loops.OnLoop([&] {
            ListenerFlow* flow = Parts->FlowTowards(Client.Address(), ServerListens.Address(), true);
            ASSERT_NE(flow, nullptr);
            flowId = flow->Id;
            FlowPort = ListenerParts::PortOf(*flow);
            const size_t length = Parts->PutReply(NetQuakeAcceptReply(GameServer.Port()));
            outcome = Parts->HandOvers->HandOver(length, ServerListens.Address(), flowId);
        }));
        return outcome;
    }
    bool HasFlow(uint64_t id) {
        bool has = false;
        EXPECT_TRUE(Loops.OnLoop([&] { has = Parts->Flows.Table().FindById(id) != nullptr; }));
        return has;
    }
    bool Retries(const Datagram& request) {
        bool through = false;
        EXPECT_TRUE(Loops.OnLoop([&] {
            through = Parts->HandOvers->RetryThroughConnection(Client.Address(), request, ServerListens.Address());
        }));
        return through;
    }

    LoopContext Loops{ShortIdle(), {LoopbackAddress(0)}};
    std::unique_ptr<ListenerParts> Parts;
    LoopbackPeer Client;
    LoopbackPeer ServerListens;
    LoopbackPeer GameServer;
    uint16_t FlowPort = 0;
};

TEST_F(ConnectionHandOversTest, TheClientGetsTheAcceptNamingItsConnectionAndTheConnectionHoldsTheAddress) {
    uint64_t flowId = 0;
    EXPECT_EQ(HandOver(flowId), std::nullopt);  // sent here, nothing left to relay
    const std::optional<Received> accept = Client.Receive();
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->From.Port(), Parts->ListeningPort());
    const uint16_t connectionPort = AcceptedPort(accept->Data);
    EXPECT_NE(connectionPort, GameServer.Port());
    EXPECT_FALSE(HasFlow(flowId));
    EXPECT_EQ(Loops.Counters.Connections.load(), 1);
    // The flow let go of its request; the connection holds the address now.
    EXPECT_TRUE(Loops.Pool.CarriesConnection(LoopbackAddress(0)));
    // The connection plays from the flow's port.
    ASSERT_TRUE(Client.SendTo(connectionPort, Bytes({0x01})));
    const std::optional<Received> atGame = GameServer.Receive();
    ASSERT_TRUE(atGame);
    EXPECT_EQ(atGame->From.Port(), FlowPort);
    // Silence ends it, and the address with it.
    EXPECT_TRUE(Eventually([&] { return Loops.Counters.Connections.load() == 0; }));
    EXPECT_FALSE(Loops.Pool.InUse(LoopbackAddress(0)));
}

struct RefusedCase {
    const char* Name;
    bool AtTheLimit;        // the connection limit is reached
    bool NoEndpoint;        // the endpoint's client side cannot be opened
    bool FlowStays;         // the flow keeps its socket: the client's retry may find room
    bool AddressHeld;       // the flow's request still holds its source address
    const char* Line;
};

void PrintTo(const RefusedCase& testCase, std::ostream* out) { *out << testCase.Name; }

class ConnectionHandOversRefusedTest : public ConnectionHandOversTest,
                                       public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ConnectionHandOversRefusedTest, NothingReachesTheClientAndTheFlowAndItsAddressAreLeftAsTheCaseSays) {
    if (GetParam().AtTheLimit) Loops.Counters.Connections.store(2);
    if (GetParam().NoEndpoint) Loops.Factory.FailSockets(SocketRole::ConnectionClient, 1);
    uint64_t flowId = 0;
    EXPECT_EQ(HandOver(flowId), std::nullopt);
    EXPECT_EQ(HasFlow(flowId), GetParam().FlowStays);
    EXPECT_EQ(Loops.Pool.InUse(LoopbackAddress(0)), GetParam().AddressHeld);
    EXPECT_TRUE(Loops.Window.HasLine(GetParam().Line));
    EXPECT_FALSE(Retries(NetQuakeConnectRequest()));  // no connection to retry through
    // A datagram sent after the refusal is the first to reach the client.
    ASSERT_TRUE(Loops.OnLoop([&] { Parts->ClientSide.Send(Bytes({0x55}), Client.Address()); }));
    const std::optional<Received> first = Client.Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Data, Bytes({0x55}));
    if (GetParam().AtTheLimit) Loops.Counters.Connections.store(0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionHandOversRefusedTest,
    ::testing::Values(RefusedCase{"AtTheConnectionLimit", true, false, true, true,
                                  "Connection limit of 2 reached, reply dropped"},
                      RefusedCase{"NoEndpointCanBeMade", false, true, false, false,
                                  "Connection hand-over failed, reply dropped"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.Name); });

TEST_F(ConnectionHandOversTest, OnlyAClientWithALiveConnectionRetriesThroughIt) {
    EXPECT_FALSE(Retries(NetQuakeConnectRequest()));  // never handed over
    uint64_t flowId = 0;
    HandOver(flowId);
    const std::optional<Received> accept = Client.Receive();
    ASSERT_TRUE(accept);
    EXPECT_TRUE(Retries(NetQuakeConnectRequest()));
    const std::optional<Received> retry = ServerListens.Receive();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->From.Port(), FlowPort);  // from where the server knows the client
    // The server's answer comes back to the client from the listening port,
    // naming the connection again.
    ASSERT_TRUE(ServerListens.SendTo(retry->From, NetQuakeAcceptReply(GameServer.Port())));
    const std::optional<Received> again = Client.Receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->From.Port(), Parts->ListeningPort());
    EXPECT_EQ(AcceptedPort(again->Data), AcceptedPort(accept->Data));
    // Once its connection has ended, the client asks as a new one.
    ASSERT_TRUE(Eventually([&] { return Loops.Counters.Connections.load() == 0; }));
    ASSERT_TRUE(Loops.OnLoop([&] { Parts->HandOvers->ForgetEnded(); }));
    EXPECT_FALSE(Retries(NetQuakeConnectRequest()));
}

}  // namespace
}  // namespace relvane::testing
