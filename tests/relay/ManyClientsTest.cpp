// A listener with many clients at once: each client its own flow (a
// server-side socket of its own), so that every reply reaches the client it
// answers; challenges that start nothing; flows that end when quiet and give
// way at their bound; flows that follow the target while sessions keep
// theirs; name lookups that never hold up the listener.

#include <gtest/gtest.h>

#include <mutex>

#include <atomic>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeQuakeWorldServer.h"
#include "RelayFixture.h"
#include "StrictQuakeWorldClient.h"
#include "NetQuakeDatagrams.h"

namespace relvane::testing {
namespace {

const Datagram ServerInfoRequest = Bytes({0x80, 0, 0, 12, 0x02, 'Q', 'U', 'A', 'K', 'E', 0, 3});

// A server-information reply whose host name names port.
Datagram ServerInfoReplyNaming(uint16_t port) {
    Datagram reply = Bytes({0x80, 0, 0, 0, 0x83});
    const std::string fields[] = {"192.0.2.9:26000", "port " + std::to_string(port), "start"};
    for (const std::string& field : fields) {
        reply.insert(reply.end(), field.begin(), field.end());
        reply.push_back(0);
    }
    reply.insert(reply.end(), {1, 8, 3});
    reply[2] = static_cast<uint8_t>(reply.size() >> 8);
    reply[3] = static_cast<uint8_t>(reply.size() & 0xFF);
    return reply;
}

// The port a server-information reply's host name names, after the relay
// rewrote its address; 0 when there is none.
uint16_t PortNamedByServerInfo(const Datagram& reply) {
    const auto addressEnd = std::find(reply.begin() + std::min<size_t>(5, reply.size()), reply.end(), 0);
    if (addressEnd == reply.end()) return 0;
    const std::string host(addressEnd + 1, std::find(addressEnd + 1, reply.end(), 0));
    return host.starts_with("port ") ? static_cast<uint16_t>(std::stoi(host.substr(5))) : 0;
}

Datagram StatusReplyNaming(uint16_t port) { return Connectionless("n\\hostname\\port " + std::to_string(port) + "\n"); }

uint16_t PortNamedByStatus(const Datagram& reply) {
    const std::string text = ConnectionlessText(reply).value_or("");
    const std::string marker = "n\\hostname\\port ";
    return text.starts_with(marker) ? static_cast<uint16_t>(std::stoi(text.substr(marker.size()))) : 0;
}

struct BrowserCase {
    std::string Name;
    Datagram Query;
    std::function<Datagram(uint16_t)> AnswerNaming;
    std::function<uint16_t(const Datagram&)> PortNamedBy;
};

void PrintTo(const BrowserCase& browserCase, std::ostream* out) { *out << browserCase.Name; }

class ManyBrowsersTest : public RelayFixture, public ::testing::WithParamInterface<BrowserCase> {};

// The server answers each query with the port it came from; every browser
// must get exactly one answer, the one to its own query.
TEST_P(ManyBrowsersTest, TwentyBrowsersAskingAtOnceEachGetTheirOwnAnswer) {
    constexpr size_t Browsers = 20;
    std::vector<std::unique_ptr<LoopbackPeer>> browsers;
    for (size_t i = 0; i < Browsers; ++i) browsers.push_back(std::make_unique<LoopbackPeer>());
    for (auto& browser : browsers) ASSERT_TRUE(browser->SendTo(ListenPort, GetParam().Query));
    std::vector<SocketAddress> askers;
    for (size_t i = 0; i < Browsers; ++i) {
        const std::optional<Received> query = Server.Receive();
        ASSERT_TRUE(query) << "query " << i;
        askers.push_back(query->From);
    }
    std::set<uint16_t> askerPorts;
    for (const SocketAddress& asker : askers) askerPorts.insert(asker.Port());
    ASSERT_EQ(askerPorts.size(), Browsers);  // each browser reached the server from a port of its own
    // Answered last to first: the browser that sent last must not get them all.
    for (auto asker = askers.rbegin(); asker != askers.rend(); ++asker)
        ASSERT_TRUE(Server.SendTo(*asker, GetParam().AnswerNaming(asker->Port())));

    std::vector<uint16_t> named;
    for (auto& browser : browsers) {
        const std::optional<Received> answer = browser->Receive();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->From.Port(), ListenPort);
        named.push_back(GetParam().PortNamedBy(answer->Data));
    }
    for (auto& browser : browsers) EXPECT_TRUE(browser->NothingWithin(std::chrono::milliseconds(20)));
    // Each browser's next datagram leaves from the port its answer named.
    for (size_t i = 0; i < Browsers; ++i) {
        ASSERT_TRUE(browsers[i]->SendTo(ListenPort, Bytes({0x55, static_cast<int>(i)})));
        const std::optional<Received> probe = Server.Receive();
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->From.Port(), named[i]) << "browser " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Queries, ManyBrowsersTest,
                         ::testing::Values(BrowserCase{"NetQuakeServerInfo", ServerInfoRequest, ServerInfoReplyNaming,
                                                       PortNamedByServerInfo},
                                           BrowserCase{"QuakeWorldStatus", Connectionless("status 23\n"),
                                                       StatusReplyNaming, PortNamedByStatus}),
                         [](const auto& info) { return info.param.Name; });

// --- QuakeWorld players ---------------------------------------------------------

class QuakeWorldFlowTest : public RelayFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        LiftLimitsPerHost(settings);  // six hundred strangers from one address
        return settings;
    }

    void SetUp() override {
        // Every connection request starts the QuakeWorld child; kept out here.
        HoldQuakeWorldChildPort();
        if (HasFatalFailure()) return;
        RelayFixture::SetUp();
        if (HasFatalFailure()) return;
        Window.SetTarget("127.0.0.1", std::to_string(QwServer.Port()));
    }

    static std::optional<std::string> ChallengeIn(const std::optional<std::string>& reply) {
        if (!reply || !reply->starts_with("c")) return std::nullopt;
        return reply->substr(1);
    }

    // One game packet each way; true when the server's answer came back.
    static bool PlaysRound(StrictQuakeWorldClient& client, uint32_t sequence) {
        const Datagram payload = TextDatagram("move " + std::to_string(sequence));
        if (!client.SendGame(sequence, payload)) return false;
        const std::optional<GamePacket> answer = client.ReceiveGame();
        return answer && answer->Payload == payload;
    }

    FakeQuakeWorldServer QwServer{"Relvane Flow Test"};
};

TEST_F(QuakeWorldFlowTest, TwoPlayersAskingForChallengesAtOnceEachGetTheirOwnAndGetIn) {
    StrictQuakeWorldClient first(ListenPort, 301);
    StrictQuakeWorldClient second(ListenPort, 302);
    ASSERT_TRUE(first.SendConnectionless("getchallenge\n"));
    ASSERT_TRUE(second.SendConnectionless("getchallenge\n"));
    const std::optional<std::string> firstChallenge = ChallengeIn(first.ReceiveConnectionless());
    const std::optional<std::string> secondChallenge = ChallengeIn(second.ReceiveConnectionless());
    ASSERT_TRUE(firstChallenge && secondChallenge);
    // The server checks each challenge against the address it was issued to:
    // a challenge that reached the wrong player is refused.
    ASSERT_TRUE(second.SendConnect(*secondChallenge));
    ASSERT_TRUE(first.SendConnect(*firstChallenge));
    EXPECT_EQ(second.ReceiveConnectionless(), "j");
    EXPECT_EQ(first.ReceiveConnectionless(), "j");
    EXPECT_EQ(QwServer.RefusedConnects(), 0);
    EXPECT_EQ(Counters().Connections.load(), 2);
    EXPECT_TRUE(PlaysRound(first, 1));
    EXPECT_TRUE(PlaysRound(second, 1));
    EXPECT_EQ(first.Dropped() + second.Dropped(), 0);
}

TEST_F(QuakeWorldFlowTest, SixHundredStrangersAskingForChallengesLockNobodyOut) {
    constexpr int Strangers = 600;
    std::vector<std::unique_ptr<LoopbackPeer>> strangers;
    // One after another, each answered before the next asks, so that no
    // socket buffer on the way overflows; all of them stay open.
    for (int i = 0; i < Strangers; ++i) {
        strangers.push_back(std::make_unique<LoopbackPeer>());
        ASSERT_TRUE(strangers.back()->SendTo(ListenPort, Connectionless("getchallenge\n")));
        ASSERT_TRUE(strangers.back()->Receive()) << "stranger " << i;
    }
    StrictQuakeWorldClient player(ListenPort, 600);
    ASSERT_TRUE(player.Connect());
    EXPECT_TRUE(PlaysRound(player, 1));
    EXPECT_EQ(Counters().Connections.load(), 1);  // the strangers hold no connection
    EXPECT_FALSE(Window.HasLine("Connection limit of 512 reached, reply dropped"));
}

TEST_F(QuakeWorldFlowTest, AfterATargetChangeFlowsFollowItAndSessionsKeepTheirServer) {
    StrictQuakeWorldClient player(ListenPort, 77);
    ASSERT_TRUE(player.Connect());
    ASSERT_TRUE(PlaysRound(player, 1));
    StrictQuakeWorldClient browser(ListenPort, 0);
    ASSERT_TRUE(browser.SendConnectionless("status 23\n"));
    ASSERT_TRUE(browser.ReceiveConnectionless());
    const int statusAnswers = QwServer.StatusAnswers();

    Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));
    ASSERT_TRUE(browser.SendConnectionless("status 23\n"));
    const std::optional<Received> atNewServer = Server.Receive();
    ASSERT_TRUE(atNewServer);  // the browser's flow went to the new target
    EXPECT_EQ(ConnectionlessText(atNewServer->Data), "status 23\n");
    // Its old server's late answers are no longer the browser's.
    EXPECT_EQ(QwServer.StatusAnswers(), statusAnswers);

    for (uint32_t sequence = 2; sequence <= 5; ++sequence) EXPECT_TRUE(PlaysRound(player, sequence));
    ASSERT_TRUE(QwServer.WaitForGameDatagrams(77, 5));
    EXPECT_TRUE(Server.NothingWithin(std::chrono::milliseconds(50)));  // no game packet went to the new target
}

// --- The flow bound and the idle end ----------------------------------------------

class FlowBoundTest : public QuakeWorldFlowTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = QuakeWorldFlowTest::Settings();
        settings.MaxFlows = 4;
        return settings;
    }
};

TEST_F(FlowBoundTest, QuietFlowsGiveWayAndSessionsStay) {
    StrictQuakeWorldClient player(ListenPort, 88);
    ASSERT_TRUE(player.Connect());
    Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));
    std::vector<std::unique_ptr<LoopbackPeer>> browsers;
    std::vector<uint16_t> flowPorts;
    for (int i = 0; i < 6; ++i) {
        browsers.push_back(std::make_unique<LoopbackPeer>());
        ASSERT_TRUE(browsers.back()->SendTo(ListenPort, Bytes({0x10, i})));
        const std::optional<Received> atServer = Server.Receive();
        ASSERT_TRUE(atServer);
        flowPorts.push_back(atServer->From.Port());
    }
    const std::vector<std::string> lines = Window.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("Flow limit of 4 reached"); }),
              1);
    // The two quiet longest gave way: their next datagram opens a new flow.
    ASSERT_TRUE(browsers[0]->SendTo(ListenPort, Bytes({0x11})));
    const std::optional<Received> again = Server.Receive();
    ASSERT_TRUE(again);
    EXPECT_NE(again->From.Port(), flowPorts[0]);
    // A reply to a flow that is still there reaches its browser.
    ASSERT_TRUE(Server.SendTo(LoopbackAddress(flowPorts[5]), Bytes({0x12})));
    const std::optional<Received> reply = browsers[5]->Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Data, Bytes({0x12}));
    // The session was never a flow, and plays on.
    Window.SetTarget("127.0.0.1", std::to_string(QwServer.Port()));
    EXPECT_TRUE(PlaysRound(player, 1));
    EXPECT_EQ(Counters().Connections.load(), 1);
}


// The server-side port each client's datagram comes from: its flow.
uint16_t FlowPortOf(LoopbackPeer& client, uint16_t listenPort, LoopbackPeer& server, uint8_t tag) {
    if (!client.SendTo(listenPort, Bytes({tag}))) return 0;
    const std::optional<Received> atServer = server.Receive();
    return atServer && atServer->Data == Bytes({tag}) ? atServer->From.Port() : 0;
}

TEST_F(FlowBoundTest, AtTheBoundExactlyOneFlowGivesWayAndItIsTheOneQuietLongest) {
    Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));
    std::vector<std::unique_ptr<LoopbackPeer>> clients;
    std::vector<uint16_t> ports;
    for (uint8_t i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<LoopbackPeer>());
        ports.push_back(FlowPortOf(*clients.back(), ListenPort, Server, i));
        ASSERT_NE(ports.back(), 0);
    }
    // The oldest flow talks again: now the second is the one quiet longest.
    EXPECT_EQ(FlowPortOf(*clients[0], ListenPort, Server, 0x20), ports[0]);
    clients.push_back(std::make_unique<LoopbackPeer>());
    ASSERT_NE(FlowPortOf(*clients[4], ListenPort, Server, 0x21), 0);
    // Exactly one gave way, the second: the others keep their ports.
    EXPECT_EQ(FlowPortOf(*clients[0], ListenPort, Server, 0x22), ports[0]);
    EXPECT_EQ(FlowPortOf(*clients[2], ListenPort, Server, 0x23), ports[2]);
    EXPECT_EQ(FlowPortOf(*clients[3], ListenPort, Server, 0x24), ports[3]);
    // Four live flows (0, 2, 3, 4): the second's return takes a new port,
    // and with the bound exact it pushes out the quietest, the fifth.
    const uint16_t returned = FlowPortOf(*clients[1], ListenPort, Server, 0x25);
    EXPECT_NE(returned, 0);
    EXPECT_NE(returned, ports[1]);
    EXPECT_EQ(FlowPortOf(*clients[0], ListenPort, Server, 0x26), ports[0]);
}

class CrowdAtTheDoorTest : public RelayFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        settings.MaxFlows = 64;  // a crowd of 200 hosts is three times the bound
        return settings;
    }
};

TEST_F(CrowdAtTheDoorTest, APlayerGetsInDuringAFloodFromTwoHundredHostsAndTheServerHoldsOneConnection) {
    std::vector<std::unique_ptr<UdpSocket>> strangers;
    for (int i = 1; i <= 200; ++i) {
        auto socket = std::make_unique<UdpSocket>(UdpSocket::Open(FamilyIpv4));
        if (!socket->Bind(MakeIpv4Address({127, 0, 1, static_cast<uint8_t>(i)}, 0)))
            GTEST_SKIP() << "this system cannot bind 127.0.1.x, so a crowd of hosts cannot be made on loopback";
        strangers.push_back(std::move(socket));
    }
    const Datagram request = NetQuakeConnectRequest();
    std::atomic<bool> stop{false};
    // About 4,000 datagrams a second, each host from its port.
    std::thread crowd([&] {
        const uint8_t noise = 0x42;
        while (!stop.load()) {
            for (auto& stranger : strangers) stranger->SendTo(&noise, 1, LoopbackAddress(ListenPort));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // A server that answers a connection request after 300 ms, as one across the internet does.
    std::mutex lock;
    std::vector<SocketAddress> requestsFrom;
    LoopbackPeer gameSocket;
    std::thread server([&] {
        std::vector<std::pair<SocketAddress, std::chrono::steady_clock::time_point>> due;
        while (!stop.load()) {
            if (const std::optional<Received> datagram = Server.Receive(std::chrono::milliseconds(10));
                datagram && datagram->Data == request) {
                std::lock_guard guard(lock);
                requestsFrom.push_back(datagram->From);
                due.emplace_back(datagram->From, std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
            }
            std::erase_if(due, [&](const auto& pending) {
                if (std::chrono::steady_clock::now() < pending.second) return false;
                Server.SendTo(pending.first, NetQuakeAcceptReply(gameSocket.Port()));
                return true;
            });
        }
    });
    // The player asks up to three times, as the game does.
    std::optional<Received> accepted;
    for (int attempt = 0; attempt < 3 && !accepted; ++attempt) {
        ASSERT_TRUE(Client.SendTo(ListenPort, request));
        accepted = Client.Receive(std::chrono::seconds(3));
    }
    stop.store(true);
    crowd.join();
    server.join();
    ASSERT_TRUE(accepted) << "the player was kept out";
    EXPECT_EQ(accepted->Data[4], 0x81);
    std::lock_guard guard(lock);
    ASSERT_FALSE(requestsFrom.empty());
    for (const SocketAddress& from : requestsFrom) EXPECT_EQ(from, requestsFrom.front());  // one connection at the server
    EXPECT_TRUE(Eventually([&] { return Counters().Connections.load() == 1; }));
}

class FlowIdleTest : public RelayFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        settings.FlowIdleTimeout = std::chrono::milliseconds(200);
        return settings;
    }
};

TEST_F(FlowIdleTest, AQuietFlowEndsAtItsIdleTimeWithoutAnyOtherDatagram) {
    const std::optional<Received> first = RelayToServer(Bytes({0x01}));
    ASSERT_TRUE(first);
    // The flow's socket holds its port, on any address, until the flow ends;
    // nothing else reaches the listener meanwhile.
    EXPECT_TRUE(Eventually([&] { return LoopbackPeer::CanBind(first->From.Port()); }));
}

TEST_F(FlowIdleTest, AFlowQuietForItsIdleTimeEndsAndTheClientsNextDatagramOpensANewOne) {
    const std::optional<Received> first = RelayToServer(Bytes({0x01}));
    ASSERT_TRUE(first);
    const std::optional<Received> soon = RelayToServer(Bytes({0x02}));
    ASSERT_TRUE(soon);
    EXPECT_EQ(soon->From.Port(), first->From.Port());
    // The idle time is the behaviour under test: nothing passes for longer than it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(Server.SendTo(first->From, Bytes({0x03})));  // to a flow that has ended
    const std::optional<Received> later = RelayToServer(Bytes({0x04}));
    ASSERT_TRUE(later);
    EXPECT_NE(later->From.Port(), first->From.Port());
    EXPECT_TRUE(Client.NothingWithin(std::chrono::milliseconds(50)));  // the late reply had nowhere to go
}

class FlowIdleAfterTwoDatagramsTest : public RelayFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        settings.FlowIdleTimeout = std::chrono::seconds(1);
        return settings;
    }
};

TEST_F(FlowIdleAfterTwoDatagramsTest, AFlowThatSentAgainAfterItsTimerWasArmedStillEndsWithoutAnyOtherDatagram) {
    const std::optional<Received> first = RelayToServer(Bytes({0x01}));
    ASSERT_TRUE(first);
    // Well after the flow's timer was armed, and well before it fires: the
    // timer then finds the flow active, and must arm itself again.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::optional<Received> second = RelayToServer(Bytes({0x02}));
    ASSERT_TRUE(second);
    if (second->From.Port() != first->From.Port())
        GTEST_SKIP() << "this machine was too slow: the flow had ended before its second datagram";
    // Silence from now on: nothing but the timer can end the flow.
    EXPECT_TRUE(Eventually([&] { return LoopbackPeer::CanBind(first->From.Port()); }));
}

// --- Name lookups -------------------------------------------------------------------

TEST_F(QuakeWorldFlowTest, ASlowNameLookupHoldsUpNoSessionAndNoBrowserWaitsForIt) {
    StrictQuakeWorldClient player(ListenPort, 99);
    ASSERT_TRUE(player.Connect());
    Factory.MakeNameSlow("slow.relvane.test", Loopback, std::chrono::seconds(60));
    Window.SetTarget("slow.relvane.test", std::to_string(QwServer.Port()));
    std::vector<std::unique_ptr<LoopbackPeer>> browsers;
    for (uint32_t sequence = 1; sequence <= 20; ++sequence) {
        // Each browser's query makes the listener want the new target's address.
        browsers.push_back(std::make_unique<LoopbackPeer>());
        ASSERT_TRUE(browsers.back()->SendTo(ListenPort, Connectionless("status 23\n")));
        ASSERT_TRUE(PlaysRound(player, sequence)) << "round " << sequence;
    }
    ASSERT_TRUE(Window.WaitForLine("Can't resolve Servername"));
    // The line comes from the listener, the lookup from its own thread, which
    // may start later on a busy machine.
    EXPECT_TRUE(Eventually([&] { return Factory.SlowLookupsStarted() >= 1; }));
    EXPECT_EQ(Factory.SlowLookupsAnswered(), 0);  // every round passed while the lookup was under way
    EXPECT_EQ(QwServer.StatusAnswers(), 0);       // the browsers' queries waited for nothing: they were dropped
}

TEST_F(QuakeWorldFlowTest, ANameIsUsedOnceItsLookupHasAnswered) {
    Factory.MakeNameSlow("late.relvane.test", Loopback, std::chrono::milliseconds(200));
    Window.SetTarget("late.relvane.test", std::to_string(Server.Port()));
    ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0x21})));
    ASSERT_TRUE(Window.WaitForLine("Can't resolve Servername"));
    ASSERT_TRUE(Eventually([&] { return Factory.SlowLookupsAnswered() == 1; }));
    const std::optional<Received> atServer = RelayToServer(Bytes({0x22}));
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->Data, Bytes({0x22}));
    EXPECT_EQ(Factory.SlowLookupsStarted(), 1);  // looked up once, not per datagram
}

}  // namespace
}  // namespace relvane::testing
