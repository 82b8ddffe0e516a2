// Server replies on a listener: logging, the connection hand-over, the
// server-information rewrite and the QuakeWorld hand-over.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <regex>

#include "RelayFixture.h"
#include "protocol/ServerClassification.h"
#include "endpoint/UnexpectedSourceLog.h"
#include "NetQuakeDatagrams.h"

namespace relvane::testing {
namespace {

// Every loop of an engine held in a piece of queued work until the end of
// the holder's scope (30 s at most).
class LoopsHeld {
public:
    LoopsHeld(EventLoopPool& loops, size_t count) : Released(Release.get_future().share()) {
        for (size_t i = 0; i < count; ++i) {
            loops.Loop(i).Queue([holding = Holding, released = Released] {
                ++*holding;
                released.wait_for(std::chrono::seconds(30));
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Holding->load() < static_cast<int>(count) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopsHeld() { Release.set_value(); }
    LoopsHeld(const LoopsHeld&) = delete;
    LoopsHeld& operator=(const LoopsHeld&) = delete;

private:
    std::promise<void> Release;
    std::shared_future<void> Released;
    std::shared_ptr<std::atomic<int>> Holding = std::make_shared<std::atomic<int>>(0);
};

class HandOverTest : public RelayFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        settings.IdleTimeout = std::chrono::milliseconds(300);
        return settings;
    }

    // Client sends a connection request; returns the listener's server port.
    uint16_t RequestConnection(LoopbackPeer& client) {
        if (!client.SendTo(ListenPort, NetQuakeConnectRequest())) return 0;
        const std::optional<Received> atServer = Server.Receive();
        return atServer ? atServer->From.Port() : 0;
    }

    static uint16_t PortInReply(const Datagram& reply) { return static_cast<uint16_t>(reply[5] | (reply[6] << 8)); }

    std::string LocalAddrText() {
        const std::string line = Window.Lines().at(0);
        return line.substr(std::string("TCP/IP initialized  : ").size());
    }
};

TEST_F(HandOverTest, ConnectionMovesToANewEndpointThatEndsAfterSilence) {
    LoopbackPeer gameSocket;  // the server's port for this connection
    const uint16_t oldPort = RequestConnection(Client);
    ASSERT_NE(oldPort, 0);
    ASSERT_TRUE(Server.SendTo(LoopbackAddress(oldPort), NetQuakeAcceptReply(gameSocket.Port())));

    const std::optional<Received> accepted = Client.Receive();
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->Data.size(), 9u);
    EXPECT_EQ(accepted->From.Port(), ListenPort);
    const uint16_t endpointPort = PortInReply(accepted->Data);
    EXPECT_NE(endpointPort, gameSocket.Port());
    EXPECT_EQ(Datagram(accepted->Data.begin(), accepted->Data.begin() + 5), Bytes({0x80, 0, 0, 9, 0x81}));
    EXPECT_EQ(Datagram(accepted->Data.begin() + 7, accepted->Data.end()), Bytes({0, 0}));
    const std::vector<std::string> lines = TrafficLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "New TCP/IP Connection CLocal : " + std::to_string(endpointPort) +
                            " SLocal : " + std::to_string(oldPort));
    EXPECT_EQ(lines[2], "Connection request accepted. ServerPort : " + std::to_string(gameSocket.Port()) +
                            " LocalPort : " + std::to_string(Server.Port()));
    EXPECT_EQ(Counters().Connections.load(), 1);

    // Game traffic flows through the endpoint, from the old port.
    ASSERT_TRUE(Client.SendTo(endpointPort, Bytes({0x01, 0x10})));
    const std::optional<Received> atGame = gameSocket.Receive();
    ASSERT_TRUE(atGame);
    EXPECT_EQ(atGame->Data, Bytes({0x01, 0x10}));
    EXPECT_EQ(atGame->From.Port(), oldPort);
    ASSERT_TRUE(gameSocket.SendTo(atGame->From, Bytes({0x02, 0x20})));
    const std::optional<Received> back = Client.Receive();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Data, Bytes({0x02, 0x20}));
    EXPECT_EQ(back->From.Port(), endpointPort);

    // The listener moved to a fresh server port.
    const uint16_t listenerNow = ListenerServerPort();
    EXPECT_NE(listenerNow, 0);
    EXPECT_NE(listenerNow, oldPort);

    // Silence ends the endpoint; with no connection left the counters go to 0.
    EXPECT_TRUE(Eventually([&] { return Counters().Connections.load() == 0; }));
    EXPECT_TRUE(Eventually([&] { return Counters().ClientPackets.load() == 0 && Counters().ServerPackets.load() == 0; }));
    EXPECT_TRUE(Eventually([&] { return Engine->RunningEndpoints() == 1; }));
}

TEST_F(HandOverTest, EachAcceptGoesToTheClientWhoseFlowItReached) {
    LoopbackPeer secondClient;
    const uint16_t firstPort = RequestConnection(Client);
    const uint16_t secondPort = RequestConnection(secondClient);
    ASSERT_NE(firstPort, 0);
    ASSERT_NE(secondPort, 0);
    EXPECT_NE(firstPort, secondPort);  // each client reaches the server from a port of its own
    LoopbackPeer firstGame;
    LoopbackPeer secondGame;
    // The first client's accept comes last: the client that sent last must not get it.
    ASSERT_TRUE(Server.SendTo(LoopbackAddress(secondPort), NetQuakeAcceptReply(secondGame.Port())));
    const std::optional<Received> secondAccepted = secondClient.Receive();
    ASSERT_TRUE(Server.SendTo(LoopbackAddress(firstPort), NetQuakeAcceptReply(firstGame.Port())));
    const std::optional<Received> firstAccepted = Client.Receive();
    ASSERT_TRUE(secondAccepted);
    ASSERT_TRUE(firstAccepted);
    EXPECT_EQ(secondAccepted->Data[4], 0x81);
    EXPECT_EQ(firstAccepted->Data[4], 0x81);
    EXPECT_TRUE(Client.NothingWithin(std::chrono::milliseconds(100)));
    EXPECT_TRUE(secondClient.NothingWithin(std::chrono::milliseconds(100)));
    // Each endpoint relays to the server's port named in its own accept.
    ASSERT_TRUE(Client.SendTo(PortInReply(firstAccepted->Data), Bytes({0x01})));
    const std::optional<Received> atFirstGame = firstGame.Receive();
    ASSERT_TRUE(atFirstGame);
    EXPECT_EQ(atFirstGame->From.Port(), firstPort);
    EXPECT_EQ(Counters().Connections.load(), 2);
}

TEST_F(HandOverTest, FlowWhoseSocketCannotBeOpenedDropsTheDatagramAndTheNextOneTriesAgain) {
    Factory.FailSockets(SocketRole::ListenerServer, 1);
    ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0x76})));
    ASSERT_TRUE(Window.WaitForLine("Can't create socket"));
    const std::optional<Received> again = RelayToServer(Bytes({0x77}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Data, Bytes({0x77}));  // the first one never reached the server
}

TEST_F(HandOverTest, ConnectionSetUpThatFailsDropsTheReplyAndTheListenerServesOthersWhileItsBoxIsOpen) {
    Factory.FailSockets(SocketRole::ConnectionClient, 1);
    LoopbackPeer gameSocket;
    const uint16_t oldPort = RequestConnection(Client);
    ASSERT_TRUE(Server.SendTo(LoopbackAddress(oldPort), NetQuakeAcceptReply(gameSocket.Port())));
    ASSERT_TRUE(Window.WaitForLine("Connection hand-over failed, reply dropped"));
    EXPECT_TRUE(Window.HasLine("Can\"t bind socket"));
    const std::vector<std::string> boxes = Window.ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);  // nobody closes it
    EXPECT_TRUE(boxes.front().starts_with("Error : Can't create socket WSAError : ")) << boxes.front();
    EXPECT_TRUE(Client.NothingWithin(std::chrono::milliseconds(100)));  // no reply naming a dead port
    // Ended as if it had never been: not counted, and the counters went back to 0.
    EXPECT_EQ(Counters().Connections.load(), 0);
    EXPECT_EQ(Counters().ClientPackets.load(), 0);
    EXPECT_EQ(Counters().ServerPackets.load(), 0);
    // With the box still open, the listener serves another client.
    LoopbackPeer otherClient;
    ASSERT_TRUE(otherClient.SendTo(ListenPort, Bytes({0x31})));
    const std::optional<Received> relayed = Server.Receive();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->Data, Bytes({0x31}));
    // The client's retry gets a working endpoint.
    const uint16_t retryPort = RequestConnection(Client);
    ASSERT_NE(retryPort, 0);
    ASSERT_TRUE(Server.SendTo(LoopbackAddress(retryPort), NetQuakeAcceptReply(gameSocket.Port())));
    const std::optional<Received> accepted = Client.Receive();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->Data[4], 0x81);
    EXPECT_TRUE(Eventually([&] { return Counters().Connections.load() == 1; }));
}

TEST_F(HandOverTest, ServerDatagramSentRightAfterTheAcceptReachesTheClientInEveryConnect) {
    for (int connect = 0; connect < 30; ++connect) {
        LoopbackPeer client;
        LoopbackPeer gameSocket;
        ASSERT_TRUE(client.SendTo(ListenPort, NetQuakeConnectRequest()));
        const std::optional<Received> request = Server.Receive();
        ASSERT_TRUE(request);
        // As game servers do, in the same frame: the accept from the control
        // port, then the connection's first datagram from its own port.
        ASSERT_TRUE(Server.SendTo(request->From, NetQuakeAcceptReply(gameSocket.Port())));
        ASSERT_TRUE(gameSocket.SendTo(request->From, Bytes({0x00, 0x01, 0x42})));
        const std::optional<Received> accepted = client.Receive();
        ASSERT_TRUE(accepted) << "connect " << connect;
        ASSERT_EQ(accepted->Data[4], 0x81);
        const std::optional<Received> first = client.Receive();
        ASSERT_TRUE(first) << "connect " << connect << ": the server's first datagram was lost; log: "
                           << ::testing::PrintToString(TrafficLines());
        EXPECT_EQ(first->Data, Bytes({0x00, 0x01, 0x42}));
        EXPECT_EQ(first->From.Port(), PortInReply(accepted->Data));
    }
    // Each connect was handed over once (the fixture's short idle time may
    // have ended the early ones since).
    const std::vector<std::string> lines = TrafficLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("New TCP/IP Connection"); }),
              30);
}

TEST_F(HandOverTest, ARetryThatCrossesTheHandOverReachesTheServerThroughTheConnection) {
    LoopbackPeer gameSocket;
    const Datagram request = NetQuakeConnectRequest();
    ASSERT_TRUE(Client.SendTo(ListenPort, request));
    const std::optional<Received> first = Server.Receive();
    ASSERT_TRUE(first);
    ASSERT_TRUE(Server.SendTo(first->From, NetQuakeAcceptReply(gameSocket.Port())));
    const std::optional<Received> accepted = Client.Receive();
    ASSERT_TRUE(accepted);
    // The client asked again before the accept arrived.
    ASSERT_TRUE(Client.SendTo(ListenPort, request));
    const std::optional<Received> retry = Server.Receive();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->From, first->From);  // the connection's address and port: the same player
    EXPECT_EQ(retry->Data, request);
    // The server answers a retry as it did the request; the client gets it
    // from the listening port, naming the same endpoint.
    ASSERT_TRUE(Server.SendTo(retry->From, NetQuakeAcceptReply(gameSocket.Port())));
    const std::optional<Received> again = Client.Receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->From.Port(), ListenPort);
    EXPECT_EQ(again->Data, accepted->Data);
    EXPECT_EQ(Counters().Connections.load(), 1);
    // And the connection plays on.
    ASSERT_TRUE(Client.SendTo(PortInReply(accepted->Data), Bytes({0x05})));
    const std::optional<Received> atGame = gameSocket.Receive();
    ASSERT_TRUE(atGame);
    EXPECT_EQ(atGame->From, first->From);
}

TEST_F(HandOverTest, AfterARetryAServerThatPlaysFromItsListeningSocketStillReachesTheClientFromTheAcceptedPort) {
    // Such a server names its listening port in the accept and plays from it.
    const Datagram request = NetQuakeConnectRequest();
    ASSERT_TRUE(Client.SendTo(ListenPort, request));
    const std::optional<Received> first = Server.Receive();
    ASSERT_TRUE(first);
    ASSERT_TRUE(Server.SendTo(first->From, NetQuakeAcceptReply(Server.Port())));
    const std::optional<Received> accepted = Client.Receive();
    ASSERT_TRUE(accepted);
    const uint16_t acceptedPort = PortInReply(accepted->Data);
    // Its accept was lost, as the client believes: it asks again.
    ASSERT_TRUE(Client.SendTo(ListenPort, request));
    const std::optional<Received> retry = Server.Receive();
    ASSERT_TRUE(retry);
    ASSERT_TRUE(Server.SendTo(retry->From, NetQuakeAcceptReply(Server.Port())));
    const std::optional<Received> again = Client.Receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->From.Port(), ListenPort);
    // Game datagrams from the same address come from the accepted port.
    for (int round = 0; round < 5; ++round) {
        const Datagram game = Bytes({0x00, 0x10, 0x00, 0x09, 0, 0, 0, static_cast<int>(round), 0x42});
        ASSERT_TRUE(Server.SendTo(retry->From, game));
        const std::optional<Received> atClient = Client.Receive();
        ASSERT_TRUE(atClient) << "round " << round;
        EXPECT_EQ(atClient->From.Port(), acceptedPort) << "round " << round;
        EXPECT_EQ(atClient->Data, game);
    }
}

TEST_F(HandOverTest, ServerInfoReplyNamesTheRelay) {
    const uint16_t serverPort = ListenerServerPort();
    const std::string oldText = "192.168.0.5:26000";
    const Datagram tail = Bytes({'Q', 'u', 'a', 'k', 'e', 0, 'e', '1', 'm', '1', 0, 3, 16, 3, 1, 2, 3});
    Datagram reply = Bytes({0x80, 0, 0, 40, 0x83});
    reply.insert(reply.end(), oldText.begin(), oldText.end());
    reply.push_back(0);
    reply.insert(reply.end(), tail.begin(), tail.end());
    ASSERT_EQ(reply.size(), 40u);
    ASSERT_TRUE(Server.SendTo(LoopbackAddress(serverPort), reply));

    const std::optional<Received> atClient = Client.Receive();
    ASSERT_TRUE(atClient);
    const std::string local = LocalAddrText();
    Datagram expected = Bytes({0x80, 0, 0, 0, 0x83});
    expected.insert(expected.end(), local.begin(), local.end());
    expected.push_back(0);
    expected.insert(expected.end(), tail.begin(), tail.end());
    expected[2] = static_cast<uint8_t>(expected.size() >> 8);
    expected[3] = static_cast<uint8_t>(expected.size() & 0xFF);
    EXPECT_EQ(atClient->Data, expected);
    EXPECT_TRUE(Window.HasLine("Server Info Reply from 127.0.0.1 Port " + std::to_string(Server.Port())));
}

TEST_F(HandOverTest, ABurstOfRepliesOnAFlowReachesItsClientWholeAndInOrderWithTheRewrittenOneInItsPlace) {
    // The replies waiting on a flow are read together: those that pass
    // unread go out together, and one that is rewritten must not overtake
    // them nor be overtaken.
    const uint16_t serverPort = ListenerServerPort();
    const std::string oldText = "192.168.0.5:26000";
    Datagram info = Bytes({0x80, 0, 0, 0, 0x83});
    info.insert(info.end(), oldText.begin(), oldText.end());
    info.insert(info.end(), {0, 'Q', 0, 'e', '1', 'm', '1', 0, 3, 16, 3});
    info[3] = static_cast<uint8_t>(info.size());
    constexpr int GameDatagrams = 48;
    {
        // The loops wait while the burst lands, so the flow finds it waiting.
        const LoopsHeld held(Engine->LoopPool(), Engine->LoopCount());
        for (int i = 0; i < GameDatagrams; ++i) {
            if (i == GameDatagrams / 2) {
                ASSERT_TRUE(Server.SendTo(LoopbackAddress(serverPort), info));
            }
            ASSERT_TRUE(Server.SendTo(LoopbackAddress(serverPort), Bytes({0x00, static_cast<uint8_t>(i)})));
        }
    }
    for (int i = 0; i <= GameDatagrams; ++i) {
        const std::optional<Received> atClient = Client.Receive();
        ASSERT_TRUE(atClient) << "datagram " << i;
        EXPECT_EQ(atClient->From.Port(), ListenPort);
        if (i == GameDatagrams / 2) {
            ASSERT_GT(atClient->Data.size(), 5u);
            EXPECT_EQ(atClient->Data[4], 0x83);
            const std::string named(atClient->Data.begin() + 5, atClient->Data.begin() + 5 + LocalAddrText().size());
            EXPECT_EQ(named, LocalAddrText());
            continue;
        }
        const int index = i < GameDatagrams / 2 ? i : i - 1;
        EXPECT_EQ(atClient->Data, Bytes({0x00, static_cast<uint8_t>(index)})) << "datagram " << i;
    }
    EXPECT_TRUE(Client.NothingWithin(std::chrono::milliseconds(50)));
}

TEST_F(HandOverTest, QuakeWorldAcceptanceReachesTheClientOnceFromTheListeningPort) {
    const uint16_t oldPort = ListenerServerPort();
    const Datagram acceptance = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'j'});
    ASSERT_TRUE(Server.SendTo(LoopbackAddress(oldPort), acceptance));
    const std::optional<Received> atClient = Client.Receive();
    ASSERT_TRUE(atClient);
    EXPECT_EQ(atClient->Data, acceptance);
    EXPECT_EQ(atClient->From.Port(), ListenPort);
    const std::vector<std::string> lines = TrafficLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "QuakeWorld Connection accepted");
    EXPECT_EQ(lines[1], "New TCP/IP Connection CLocal : " + std::to_string(ListenPort) +
                            " SLocal : " + std::to_string(oldPort));
    // The session talks to the acceptance's source from the old port.
    ASSERT_TRUE(Client.SendTo(ListenPort, TextDatagram("new")));
    const std::optional<Received> atServer = Server.Receive();
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->From.Port(), oldPort);
    EXPECT_TRUE(Client.NothingWithin(std::chrono::milliseconds(100)));  // sent once only
}

// --- Datagrams from someone other than the peer a socket serves -------------------

TEST_F(HandOverTest, ForgedAcceptFromAThirdAddressHandsNothingOver) {
    LoopbackPeer forger;
    LoopbackPeer gameSocket;
    const uint16_t listenerServerPort = RequestConnection(Client);
    ASSERT_NE(listenerServerPort, 0);
    ASSERT_TRUE(forger.SendTo(listenerServerPort, NetQuakeAcceptReply(forger.Port())));
    ASSERT_TRUE(Window.WaitForLine("Datagram from unexpected source 127.0.0.1 Port " + std::to_string(forger.Port()) +
                                   " dropped"));
    EXPECT_TRUE(Client.NothingWithin(std::chrono::milliseconds(100)));
    EXPECT_EQ(Counters().Connections.load(), 0);
    EXPECT_EQ(Counters().ServerPackets.load(), 0);  // not counted either

    // The real server's accept, to the same socket, still hands the client over.
    ASSERT_TRUE(Server.SendTo(LoopbackAddress(listenerServerPort), NetQuakeAcceptReply(gameSocket.Port())));
    const std::optional<Received> accepted = Client.Receive();
    ASSERT_TRUE(accepted);
    const uint16_t endpointPort = PortInReply(accepted->Data);
    ASSERT_TRUE(Client.SendTo(endpointPort, Bytes({0x11})));
    const std::optional<Received> atGame = gameSocket.Receive();
    ASSERT_TRUE(atGame);
    EXPECT_EQ(atGame->Data, Bytes({0x11}));
}

TEST_F(HandOverTest, FloodOfForgedRepliesNeitherReachesTheClientNorFloodsTheLog) {
    const uint16_t listenerServerPort = RequestConnection(Client);
    ASSERT_NE(listenerServerPort, 0);
    const Datagram statusReply = Bytes({0x80, 0, 0, 6, 0x83, 0});
    std::vector<std::unique_ptr<LoopbackPeer>> forgers;
    for (int i = 0; i < 100; ++i) forgers.push_back(std::make_unique<LoopbackPeer>());
    for (int round = 0; round < 20; ++round)
        for (const auto& forger : forgers) ASSERT_TRUE(forger->SendTo(listenerServerPort, statusReply));

    // The listener still serves: the server's own reply comes through after
    // the flood. The kernel may drop some while the flood fills the socket's
    // queue, so the server repeats it until one arrives.
    int delivered = 0;
    for (int attempt = 0; attempt < 100 && delivered == 0; ++attempt) {
        ASSERT_TRUE(Server.SendTo(LoopbackAddress(listenerServerPort), Bytes({0x42})));
        while (const std::optional<Received> atClient = Client.Receive(std::chrono::milliseconds(100))) {
            EXPECT_EQ(atClient->Data, Bytes({0x42}));  // nothing of the flood
            ++delivered;
        }
    }
    ASSERT_GT(delivered, 0);
    EXPECT_EQ(Counters().ServerPackets.load(), delivered);
    size_t dropLines = 0;
    size_t requestLines = 0;
    for (const std::string& line : Window.Lines()) {
        dropLines += line.rfind("Datagram from unexpected source", 0) == 0;
        requestLines += line.rfind("Connection Request from 127.0.0.1", 0) == 0;
    }
    // A line for each of the first 16 sources a minute, and of these only
    // the first few of one host: every forger is at 127.0.0.1, as is the
    // client, whose request had a line of its own.
    EXPECT_EQ(requestLines + dropLines, StrangerLogSettings{}.LinesPerSource);
    EXPECT_EQ(Counters().LogLinesHeldBack.load(), UnexpectedSourceLog::Sources - dropLines);
}

TEST_F(HandOverTest, ConnectionEndpointTakesDatagramsOnlyFromItsClientAndItsServer) {
    LoopbackPeer gameSocket;
    LoopbackPeer flooder;
    const uint16_t oldPort = RequestConnection(Client);
    ASSERT_TRUE(Server.SendTo(LoopbackAddress(oldPort), NetQuakeAcceptReply(gameSocket.Port())));
    const std::optional<Received> accepted = Client.Receive();
    ASSERT_TRUE(accepted);
    const uint16_t endpointPort = PortInReply(accepted->Data);

    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(flooder.SendTo(endpointPort, Bytes({0xEE, i & 0xFF})));  // at the client side
        ASSERT_TRUE(flooder.SendTo(oldPort, Bytes({0xDD, i & 0xFF})));       // at the server side
    }
    // The player's own traffic still passes both ways, and nothing of the
    // flood does. The kernel may drop the player's datagram while the flood
    // fills the socket's queue, so the player repeats it until one passes.
    std::optional<Received> atGame;
    for (int attempt = 0; attempt < 100 && !atGame; ++attempt) {
        ASSERT_TRUE(Client.SendTo(endpointPort, Bytes({0x01})));
        atGame = gameSocket.Receive(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(atGame);
    EXPECT_EQ(atGame->Data, Bytes({0x01}));
    while (const std::optional<Received> repeated = gameSocket.Receive(std::chrono::milliseconds(100)))
        EXPECT_EQ(repeated->Data, Bytes({0x01}));
    ASSERT_TRUE(gameSocket.SendTo(atGame->From, Bytes({0x02})));
    std::optional<Received> atClient = Client.Receive();
    ASSERT_TRUE(atClient);
    EXPECT_EQ(atClient->Data, Bytes({0x02}));
    EXPECT_TRUE(gameSocket.NothingWithin(std::chrono::milliseconds(100)));
    EXPECT_TRUE(Client.NothingWithin(std::chrono::milliseconds(100)));
    EXPECT_TRUE(Window.HasLine("Datagram from unexpected source 127.0.0.1 Port " + std::to_string(flooder.Port()) +
                               " dropped"));
}

// --- A bound on live connections ----------------------------------------------------

class ConnectionLimitTest : public HandOverTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = HandOverTest::Settings();
        settings.MaxConnections = 5;
        // Long enough that the first five outlive the ten attempts.
        settings.IdleTimeout = std::chrono::seconds(6);
        return settings;
    }

    // One client's connection request and the server's accept; true when the
    // client got the accept.
    bool Connect(LoopbackPeer& client, LoopbackPeer& gameSocket) {
        const uint16_t listenerServerPort = RequestConnection(client);
        if (listenerServerPort == 0 || !Server.SendTo(LoopbackAddress(listenerServerPort), NetQuakeAcceptReply(gameSocket.Port())))
            return false;
        return client.Receive(std::chrono::milliseconds(500)).has_value();
    }
};

TEST_F(ConnectionLimitTest, HandOversBeyondTheLimitAreRefusedUntilConnectionsEnd) {
    LoopbackPeer gameSocket;
    std::vector<std::unique_ptr<LoopbackPeer>> clients;
    for (int i = 0; i < 10; ++i) clients.push_back(std::make_unique<LoopbackPeer>());
    std::vector<size_t> refused;
    for (size_t i = 0; i < clients.size(); ++i)
        if (!Connect(*clients[i], gameSocket)) refused.push_back(i);
    EXPECT_EQ(refused, (std::vector<size_t>{5, 6, 7, 8, 9}));
    EXPECT_EQ(Counters().Connections.load(), 5);
    EXPECT_TRUE(Window.HasLine("Connection limit of 5 reached, reply dropped"));

    // Once the first five have ended, every refused client gets in.
    ASSERT_TRUE(Eventually([&] { return Counters().Connections.load() == 0; }, std::chrono::seconds(20)));
    for (size_t i : refused) EXPECT_TRUE(Connect(*clients[i], gameSocket)) << "client " << i;
    EXPECT_EQ(Counters().Connections.load(), 5);
}

// The default limit, with the connections' sockets far beyond descriptor
// 1024: every one of them is handed over, and the next is refused by the
// limit, not by the sockets.
class DefaultConnectionLimitTest : public ConnectionLimitTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = HandOverTest::Settings();
        settings.IdleTimeout = std::chrono::seconds(60);
        LiftLimitsPerHost(settings);  // 513 players from one address
        return settings;
    }
};

TEST_F(DefaultConnectionLimitTest, FiveHundredTwelveAreHandedOverAndTheNextIsRefusedByTheLimit) {
    ASSERT_EQ(Engine->ConnectionLimit(), 512);
    LoopbackPeer gameSocket;
    std::vector<std::unique_ptr<LoopbackPeer>> clients;
    for (int i = 0; i < 512; ++i) {
        clients.push_back(std::make_unique<LoopbackPeer>());
        ASSERT_TRUE(Connect(*clients.back(), gameSocket)) << "client " << i;
    }
    EXPECT_EQ(Counters().Connections.load(), 512);
    EXPECT_FALSE(Window.HasLine("Can\"t bind socket"));
    EXPECT_FALSE(Window.HasLine("Can't create socket"));
    LoopbackPeer onceTooMany;
    EXPECT_FALSE(Connect(onceTooMany, gameSocket));
    EXPECT_TRUE(Window.HasLine("Connection limit of 512 reached, reply dropped"));
    EXPECT_EQ(Counters().Connections.load(), 512);
    // The sockets in use reached past the old limit of select().
    const UdpSocket probe = UdpSocket::Open(FamilyIpv4);
    EXPECT_GT(probe.NativeHandle(), 1024);
}

}  // namespace
}  // namespace relvane::testing
