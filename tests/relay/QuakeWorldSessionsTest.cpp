// QuakeWorld through the relay, with a strict fake client (it takes nothing
// that does not come from the relay's listening port) and a fake server that
// checks challenges per address and knows clients by qport: the handshake
// and game traffic of one and of two clients, game packets that look like
// the relay's own commands, status queries, the idle end of a session, and
// the failures of a session's start. Then the listener's sessions alone,
// with the listener's other parts: a flow made a session in place, what
// passes to a session's server, what of its socket's datagrams is its own,
// and which moved clients it follows.

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "FakeQuakeWorldServer.h"
#include "ListenerParts.h"
#include "QuakeWorldWire.h"
#include "RelayFixture.h"
#include "StrictQuakeWorldClient.h"

namespace relvane::testing {
namespace {

class QuakeWorldSessionTest : public RelayFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        LiftLimitsPerHost(settings);  // a hundred browsers from one address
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

    // The handed-over server-side port of each session, from the session
    // set-up lines, which must name the listening port as the client's.
    std::vector<uint16_t> SessionPorts() {
        std::vector<uint16_t> ports;
        const std::regex line(R"(New TCP/IP Connection CLocal : (\d+) SLocal : (\d+))");
        for (const std::string& text : TrafficLines()) {
            std::smatch match;
            if (!std::regex_match(text, match, line)) continue;
            EXPECT_EQ(match[1].str(), std::to_string(ListenPort));
            ports.push_back(static_cast<uint16_t>(std::stoi(match[2].str())));
        }
        return ports;
    }

    // One game packet from the client and the server's answer to it; the
    // answer must echo the packet and acknowledge its sequence.
    static void PlayRound(StrictQuakeWorldClient& client, uint32_t sequence, const std::string& tag) {
        const Datagram payload = TextDatagram(tag + " " + std::to_string(sequence));
        ASSERT_TRUE(client.SendGame(sequence, payload));
        const std::optional<GamePacket> answer = client.ReceiveGame();
        ASSERT_TRUE(answer) << tag << " round " << sequence;
        ASSERT_EQ(answer->Acknowledge, sequence) << tag;
        ASSERT_EQ(answer->Payload, payload) << tag;
    }

    // The sequences of the game packets that reached the server from qport.
    std::vector<uint32_t> SequencesAtServer(uint16_t qport) {
        std::vector<uint32_t> sequences;
        const std::optional<FakeQuakeWorldServer::Player> player = QwServer.PlayerWith(qport);
        if (!player) return sequences;
        for (const Datagram& datagram : player->GameDatagrams) sequences.push_back(ReadClientGameDatagram(datagram)->Sequence);
        return sequences;
    }

    static std::vector<uint32_t> OneTo(uint32_t last) {
        std::vector<uint32_t> sequences;
        for (uint32_t sequence = 1; sequence <= last; ++sequence) sequences.push_back(sequence);
        return sequences;
    }

    FakeQuakeWorldServer QwServer{"Relvane QW Test"};
};

TEST_F(QuakeWorldSessionTest, OneClientConnectsAndExchangesAThousandGamePacketsEachWay) {
    StrictQuakeWorldClient client(ListenPort, 4711);
    ASSERT_TRUE(client.Connect());
    const std::vector<uint16_t> sessionPorts = SessionPorts();
    ASSERT_EQ(sessionPorts.size(), 1u);
    const std::vector<std::string> handshake = TrafficLines();
    ASSERT_EQ(handshake.size(), 7u);
    // Each request and each answer, the child's failed set-up (its port is
    // held here) with the setting to change, then the session's set-up line.
    EXPECT_EQ(std::vector<std::string>(handshake.begin(), handshake.begin() + 6),
              (std::vector<std::string>{"Quake World Request from Client", "QuakeWorld Connection accepted",
                                        "Quake World Connection Request from Client", "Can\"t bind socket",
                                        "QuakeWorld child: UDP port " + std::to_string(ChildPort) +
                                            " is taken; set QuakeWorldChildPort to a free port, or to 0 to run "
                                            "without the child",
                                        "QuakeWorld Connection accepted"}));
    EXPECT_EQ(Counters().Connections.load(), 1);

    for (uint32_t sequence = 1; sequence <= 1000; ++sequence) {
        PlayRound(client, sequence, "move");
        if (HasFatalFailure()) return;
    }

    EXPECT_EQ(SequencesAtServer(4711), OneTo(1000));
    const std::optional<FakeQuakeWorldServer::Player> player = QwServer.PlayerWith(4711);
    ASSERT_TRUE(player);
    // Challenge, connect and game all came from the one handed-over port.
    EXPECT_EQ(player->Address.Port(), sessionPorts[0]);
    EXPECT_EQ(player->AddressChanges, 0);
    EXPECT_EQ(QwServer.RefusedConnects(), 0);
    EXPECT_EQ(client.Dropped(), 0);
    // Game traffic writes no line.
    EXPECT_EQ(TrafficLines().size(), 7u);
}

TEST_F(QuakeWorldSessionTest, TwoClientsAtOnceEachHaveTheirOwnSession) {
    StrictQuakeWorldClient first(ListenPort, 1001);
    StrictQuakeWorldClient second(ListenPort, 1002);
    const std::optional<std::string> firstChallenge = first.RequestChallenge();
    const std::optional<std::string> secondChallenge = second.RequestChallenge();
    ASSERT_TRUE(firstChallenge && secondChallenge);
    // The two connects cross, each through its own session.
    ASSERT_TRUE(first.SendConnect(*firstChallenge));
    ASSERT_TRUE(second.SendConnect(*secondChallenge));
    EXPECT_EQ(first.ReceiveConnectionless(), "j");
    EXPECT_EQ(second.ReceiveConnectionless(), "j");
    const std::vector<uint16_t> sessionPorts = SessionPorts();
    ASSERT_EQ(sessionPorts.size(), 2u);
    EXPECT_NE(sessionPorts[0], sessionPorts[1]);
    EXPECT_EQ(Counters().Connections.load(), 2);

    for (uint32_t sequence = 1; sequence <= 300; ++sequence) {
        const Datagram firstPayload = TextDatagram("first " + std::to_string(sequence));
        const Datagram secondPayload = TextDatagram("second " + std::to_string(sequence));
        ASSERT_TRUE(first.SendGame(sequence, firstPayload));
        ASSERT_TRUE(second.SendGame(sequence, secondPayload));
        const std::optional<GamePacket> toFirst = first.ReceiveGame();
        const std::optional<GamePacket> toSecond = second.ReceiveGame();
        ASSERT_TRUE(toFirst && toSecond) << "round " << sequence;
        ASSERT_EQ(toFirst->Payload, firstPayload);
        ASSERT_EQ(toSecond->Payload, secondPayload);
    }

    EXPECT_EQ(SequencesAtServer(1001), OneTo(300));
    EXPECT_EQ(SequencesAtServer(1002), OneTo(300));
    EXPECT_EQ(QwServer.PlayerWith(1001)->Address.Port(), sessionPorts[0]);
    EXPECT_EQ(QwServer.PlayerWith(1002)->Address.Port(), sessionPorts[1]);
    EXPECT_EQ(QwServer.PlayerWith(1001)->AddressChanges, 0);
    EXPECT_EQ(QwServer.PlayerWith(1002)->AddressChanges, 0);
    EXPECT_EQ(first.Dropped() + second.Dropped(), 0);
    EXPECT_EQ(first.ReceiveGame(std::chrono::milliseconds(100)), std::nullopt);  // nothing of the other's
}

TEST_F(QuakeWorldSessionTest, GamePacketsThatLookLikeTheRelaysOwnCommandsPassUnchangedAndUnlogged) {
    // Acknowledgement 0x05060701 and qport 0x0A0B: read as a remote-control
    // request, bytes 4-10 would set the target (mode 1) to 7.6.5.11; read as
    // a control packet, byte 4 would be command 1, a connection request.
    StrictQuakeWorldClient client(ListenPort, 0x0A0B);
    ASSERT_TRUE(client.Connect());
    const size_t linesBefore = Window.LineCount();
    const std::vector<std::string> historyBefore = Window.History();

    struct LookAlike {
        const char* Kind;
        uint8_t FirstByte;
    };
    const LookAlike lookAlikes[] = {
        {"remote-control request", 0xA0},
        {"QuakeWorld connection request", 0x62},
        {"QuakeWorld request", 'a'},
        {"control packet", 0x80},
        {"first byte of a connectionless packet", 0xFF},
    };
    uint32_t round = 0;
    for (const LookAlike& lookAlike : lookAlikes) {
        SCOPED_TRACE(lookAlike.Kind);
        ++round;
        // Byte 0 is the low byte of the sequence number.
        const GamePacket packet{(round << 8) | lookAlike.FirstByte, 0x05060701, client.Qport(), TextDatagram("x")};
        const Datagram datagram = ClientGameDatagram(packet);
        ASSERT_EQ(datagram[0], lookAlike.FirstByte);
        ASSERT_TRUE(client.Send(datagram));
        ASSERT_TRUE(QwServer.WaitForGameDatagrams(client.Qport(), round));
        EXPECT_EQ(QwServer.PlayerWith(client.Qport())->GameDatagrams.back(), datagram);
        const std::optional<GamePacket> answer = client.ReceiveGame();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->Acknowledge, packet.Sequence);
    }

    EXPECT_EQ(Window.LineCount(), linesBefore);
    EXPECT_EQ(Window.ServerText(), "127.0.0.1");
    EXPECT_EQ(Window.PortText(), std::to_string(QwServer.Port()));
    EXPECT_EQ(Window.History(), historyBefore);
    EXPECT_EQ(Counters().Connections.load(), 1);  // no QuakeWorld child either
    EXPECT_EQ(QwServer.PlayerWith(client.Qport())->AddressChanges, 0);
    EXPECT_EQ(client.Dropped(), 0);
}

TEST_F(QuakeWorldSessionTest, StatusQueriesFromManyPortsAreAnsweredFromTheListeningPortWithoutAnEndpoint) {
    std::vector<std::unique_ptr<StrictQuakeWorldClient>> browsers;  // all alive: 100 different ports
    for (int query = 0; query < 100; ++query) {
        browsers.push_back(std::make_unique<StrictQuakeWorldClient>(ListenPort, 0));
        StrictQuakeWorldClient& browser = *browsers.back();
        ASSERT_TRUE(browser.SendConnectionless("status 23\n"));
        const std::optional<std::string> reply = browser.ReceiveConnectionless();
        ASSERT_TRUE(reply) << "query " << query;
        EXPECT_TRUE(reply->starts_with("n\\hostname\\Relvane QW Test\\")) << *reply;
    }
    ASSERT_TRUE(browsers.front()->SendConnectionless("ping\n"));
    EXPECT_EQ(browsers.front()->ReceiveConnectionless(), "l");

    EXPECT_EQ(QwServer.StatusAnswers(), 100);
    EXPECT_EQ(Counters().Connections.load(), 0);
    EXPECT_EQ(Engine->RunningEndpoints(), 1);
    const std::vector<std::string> lines = TrafficLines();
    std::vector<std::string> expected;
    for (int query = 0; query < 101; ++query) {
        expected.push_back("Quake World Request from Client");
        expected.push_back("QuakeWorld Connection accepted");
    }
    EXPECT_EQ(lines, expected);
    for (const auto& browser : browsers) EXPECT_EQ(browser->Dropped(), 0);
}

TEST_F(QuakeWorldSessionTest, StatusQueryWhileAChallengeIsOnItsWayTakesNothingFromThePlayer) {
    Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));  // a server under the test's hand
    StrictQuakeWorldClient player(ListenPort, 5);
    StrictQuakeWorldClient browser(ListenPort, 0);
    ASSERT_TRUE(player.SendConnectionless("getchallenge\n"));
    const std::optional<Received> asked = Server.Receive();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(browser.SendConnectionless("status 23\n"));
    const std::optional<Received> queried = Server.Receive();
    ASSERT_TRUE(queried);
    EXPECT_NE(queried->From.Port(), asked->From.Port());  // each its own flow

    // Answered in the other order: each answer still finds its own client.
    ASSERT_TRUE(Server.SendTo(queried->From, Connectionless("n\\hostname\\x\n")));
    ASSERT_TRUE(Server.SendTo(asked->From, Connectionless("c42")));
    EXPECT_EQ(player.ReceiveConnectionless(), "c42");
    EXPECT_EQ(browser.ReceiveConnectionless(), "n\\hostname\\x\n");
    // The player's connect leaves from the port its challenge was issued to.
    ASSERT_TRUE(player.SendConnect("42"));
    const std::optional<Received> connect = Server.Receive();
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->From.Port(), asked->From.Port());
    ASSERT_TRUE(Server.SendTo(connect->From, Connectionless("j")));
    EXPECT_EQ(player.ReceiveConnectionless(), "j");
    EXPECT_EQ(Counters().Connections.load(), 1);
    // The browser got no session: its next query leaves from its own flow.
    ASSERT_TRUE(browser.SendConnectionless("status 23\n"));
    const std::optional<Received> again = Server.Receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->From.Port(), queried->From.Port());
    EXPECT_EQ(browser.Receive(std::chrono::milliseconds(100)), std::nullopt);
    EXPECT_EQ(player.Dropped() + browser.Dropped(), 0);
}

TEST_F(QuakeWorldSessionTest, BrowserWhoseFlowCannotBeOpenedLeavesThePlayersSessionAlone) {
    StrictQuakeWorldClient client(ListenPort, 9);
    ASSERT_TRUE(client.Connect());
    Factory.FailSockets(SocketRole::ListenerServer, 1);
    StrictQuakeWorldClient browser(ListenPort, 0);
    ASSERT_TRUE(browser.SendConnectionless("status 23\n"));
    ASSERT_TRUE(Window.WaitForLine("Can't create socket"));
    PlayRound(client, 1, "move");
    EXPECT_EQ(Counters().Connections.load(), 1);
    // The browser's retry gets a flow, and its answer.
    ASSERT_TRUE(browser.SendConnectionless("status 23\n"));
    const std::optional<std::string> status = browser.ReceiveConnectionless();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->starts_with("n\\hostname\\"));
}

TEST_F(QuakeWorldSessionTest, SessionTakesServerDatagramsOnlyFromItsServer) {
    StrictQuakeWorldClient client(ListenPort, 12);
    ASSERT_TRUE(client.Connect());
    const uint16_t sessionPort = SessionPorts().at(0);
    LoopbackPeer forger;
    ASSERT_TRUE(forger.SendTo(sessionPort, ServerGameDatagram({7, 0, 0, TextDatagram("forged")})));
    ASSERT_TRUE(Window.WaitForLine("Datagram from unexpected source 127.0.0.1 Port " + std::to_string(forger.Port()) +
                                   " dropped"));
    // The server's own datagrams still pass, and nothing of the forger's.
    PlayRound(client, 1, "real");
    EXPECT_EQ(client.Receive(std::chrono::milliseconds(100)), std::nullopt);
}

class QuakeWorldSessionLimitTest : public QuakeWorldSessionTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = QuakeWorldSessionTest::Settings();
        settings.MaxConnections = 1;
        return settings;
    }
};

TEST_F(QuakeWorldSessionLimitTest, SessionsCountAgainstTheConnectionLimit) {
    StrictQuakeWorldClient first(ListenPort, 21);
    StrictQuakeWorldClient second(ListenPort, 22);
    ASSERT_TRUE(first.Connect());
    const std::optional<std::string> challenge = second.RequestChallenge();
    ASSERT_TRUE(challenge);  // a challenge takes no connection
    ASSERT_TRUE(second.SendConnect(*challenge));
    ASSERT_TRUE(Window.WaitForLine("Connection limit of 1 reached, reply dropped"));
    EXPECT_EQ(second.Receive(std::chrono::milliseconds(100)), std::nullopt);
    EXPECT_EQ(Counters().Connections.load(), 1);
    EXPECT_EQ(SessionPorts().size(), 1u);
    PlayRound(first, 1, "first");  // the first player is not disturbed
}

class QuakeWorldSourceAddressTest : public QuakeWorldSessionTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = QuakeWorldSessionTest::Settings();
        settings.SourceAddresses = {MakeIpv4Address({127, 0, 0, 2}, 0), MakeIpv4Address({127, 0, 0, 3}, 0)};
        return settings;
    }
};

TEST_F(QuakeWorldSourceAddressTest, SessionsKeepTheirAddressAndSpreadOverThePool) {
    if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
    StrictQuakeWorldClient first(ListenPort, 31);
    StrictQuakeWorldClient second(ListenPort, 32);
    ASSERT_TRUE(first.Connect());
    ASSERT_TRUE(second.Connect());
    PlayRound(first, 1, "first");
    PlayRound(second, 1, "second");
    const std::optional<FakeQuakeWorldServer::Player> firstAtServer = QwServer.PlayerWith(31);
    const std::optional<FakeQuakeWorldServer::Player> secondAtServer = QwServer.PlayerWith(32);
    ASSERT_TRUE(firstAtServer && secondAtServer);
    EXPECT_EQ(FormatDottedQuad(firstAtServer->Address.Ipv4()), "127.0.0.2");
    EXPECT_EQ(FormatDottedQuad(secondAtServer->Address.Ipv4()), "127.0.0.3");
    EXPECT_EQ(firstAtServer->AddressChanges + secondAtServer->AddressChanges, 0);
}

// Sessions whose idle limit a test can wait out. One second: long enough
// that a test thread never stalls through it between two of its own steps.
TEST_F(QuakeWorldSessionTest, AClientWhosePortChangesKeepsItsSessionThroughEveryFirstByte) {
    StrictQuakeWorldClient before(ListenPort, 2468);
    ASSERT_TRUE(before.Connect());
    PlayRound(before, 1, "before");
    const size_t linesBefore = Window.LineCount();
    // The player's router gives it a new port: the same qport, from another socket.
    StrictQuakeWorldClient after(ListenPort, 2468);
    for (uint32_t sequence = 2; sequence < 2 + 512; ++sequence) PlayRound(after, sequence, "after");
    ASSERT_FALSE(HasFatalFailure());
    // 512 sequences: every low byte twice, 0xA0, 0x80, 0xFF and the letters among them.
    EXPECT_EQ(Window.ServerText(), "127.0.0.1");
    EXPECT_EQ(Window.PortText(), std::to_string(QwServer.Port()));
    const std::vector<std::string> lines = Window.Lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end()),
              std::vector<std::string>{});
    EXPECT_TRUE(QwServer.WaitForGameDatagrams(2468, 513));
    EXPECT_EQ(QwServer.PlayerWith(2468)->AddressChanges, 0);  // the server saw one port throughout
    EXPECT_EQ(Counters().Connections.load(), 1);
    EXPECT_EQ(before.Dropped() + after.Dropped(), 0);
}

TEST_F(QuakeWorldSessionTest, AClientPlaysOnAfterTheRelayRestarts) {
    StrictQuakeWorldClient client(ListenPort, 1357);
    ASSERT_TRUE(client.Connect());
    PlayRound(client, 1, "first life");
    Engine->Shutdown();
    Engine = std::make_unique<RelayEngine>(Window, Settings(), Factory);
    ASSERT_EQ(Engine->StartListener(FamilyIpv4, ListenPort), ListenPort);
    const size_t linesBefore = Window.LineCount();
    for (uint32_t sequence = 2; sequence < 40; ++sequence) PlayRound(client, sequence, "second life");
    // The server knows the player by its qport at the relay's new port.
    EXPECT_EQ(QwServer.PlayerWith(1357)->AddressChanges, 1);
    const std::vector<std::string> lines = Window.Lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end()),
              std::vector<std::string>{});
}

TEST_F(QuakeWorldSessionTest, AfterATargetChangeAReconnectingClientGetsInOnTheNewServer) {
    StrictQuakeWorldClient client(ListenPort, 8642);
    ASSERT_TRUE(client.Connect());
    PlayRound(client, 1, "old server");
    FakeQuakeWorldServer newServer("Relvane New Server");
    Window.SetTarget("127.0.0.1", std::to_string(newServer.Port()));
    // As a client does when its server goes away: challenge and connect
    // again, from the same port.
    ASSERT_TRUE(client.Connect());
    PlayRound(client, 2, "new server");
    ASSERT_TRUE(newServer.PlayerWith(8642).has_value());
    EXPECT_TRUE(newServer.WaitForGameDatagrams(8642, 1));
    EXPECT_EQ(QwServer.PlayerWith(8642)->GameDatagrams.size(), 1u);  // the old server has seen nothing since
    EXPECT_EQ(Counters().Connections.load(), 1);  // the session moved; the old one ended
}

class QuakeWorldSessionIdleTest : public QuakeWorldSessionTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = QuakeWorldSessionTest::Settings();
        settings.IdleTimeout = IdleLimit;
        return settings;
    }
    static constexpr std::chrono::milliseconds IdleLimit{1000};
};

TEST_F(QuakeWorldSessionIdleTest, SessionEndsAfterItsIdleLimitAndAReturningClientGetsANewOne) {
    StrictQuakeWorldClient client(ListenPort, 77);
    ASSERT_TRUE(client.Connect());
    ASSERT_EQ(SessionPorts().size(), 1u);
    EXPECT_TRUE(Eventually([&] { return Counters().Connections.load() == 0; }));
    EXPECT_TRUE(Eventually([&] { return Engine->RunningEndpoints() == 1; }));

    // Its entry went with it: the client's next query reaches the listener
    // again, which logs the answer as it does for every client without a session.
    const size_t before = Window.LineCount();
    ASSERT_TRUE(client.SendConnectionless("status 23\n"));
    const std::optional<std::string> status = client.ReceiveConnectionless();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->starts_with("n\\hostname\\"));
    EXPECT_TRUE(Window.WaitForLine("QuakeWorld Connection accepted", std::chrono::seconds(5), before));

    ASSERT_TRUE(client.Connect());
    EXPECT_EQ(SessionPorts().size(), 2u);
    EXPECT_EQ(QwServer.RefusedConnects(), 0);
    EXPECT_EQ(client.Dropped(), 0);
}

TEST_F(QuakeWorldSessionIdleTest, ClientTrafficAloneKeepsASessionAlive) {
    StrictQuakeWorldClient client(ListenPort, 78);
    ASSERT_TRUE(client.Connect());
    QwServer.SetAnswerGamePackets(false);  // the server side stays quiet
    // Two and a half idle limits of client datagrams, ten per limit.
    for (uint32_t sequence = 1; sequence <= 25; ++sequence) {
        ASSERT_TRUE(client.SendGame(sequence, TextDatagram("keep")));
        ASSERT_TRUE(QwServer.WaitForGameDatagrams(client.Qport(), sequence));
        std::this_thread::sleep_for(IdleLimit / 10);
    }
    EXPECT_EQ(Counters().Connections.load(), 1);
    EXPECT_EQ(QwServer.PlayerWith(client.Qport())->AddressChanges, 0);  // the session never changed
    EXPECT_EQ(SessionPorts().size(), 1u);
}

TEST_F(QuakeWorldSessionIdleTest, SessionsEndingWhileOthersPlayTakeNothingFromThem) {
    StrictQuakeWorldClient quitting(ListenPort, 201);
    StrictQuakeWorldClient first(ListenPort, 202);
    StrictQuakeWorldClient second(ListenPort, 203);
    ASSERT_TRUE(quitting.Connect() && first.Connect() && second.Connect());
    ASSERT_EQ(Counters().Connections.load(), 3);
    // The quitting client goes silent; the others play on until its session has ended.
    uint32_t sequence = 0;
    while (Counters().Connections.load() == 3) {
        ++sequence;
        PlayRound(first, sequence, "first");
        PlayRound(second, sequence, "second");
        if (HasFatalFailure()) return;
        ASSERT_LT(sequence, 1000000u);
    }
    for (int more = 0; more < 50; ++more) {
        ++sequence;
        PlayRound(first, sequence, "first");
        PlayRound(second, sequence, "second");
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(Counters().Connections.load(), 2);
    EXPECT_EQ(SequencesAtServer(202), OneTo(sequence));
    EXPECT_EQ(SequencesAtServer(203), OneTo(sequence));
    EXPECT_EQ(first.Dropped() + second.Dropped() + quitting.Dropped(), 0);
}

// --- The sessions alone ---------------------------------------------------------------------

// A client's sequenced packet: sequence, acknowledgement, then its qport.
Datagram SequencedPacket(uint16_t qport, const Datagram& payload) {
    Datagram packet = Bytes({1, 0, 0, 0, 0, 0, 0, 0, qport & 0xFF, qport >> 8});
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

class QuakeWorldSessionsAloneTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Loops.Serving());
        ASSERT_TRUE(Loops.OnLoop([this] { Parts = std::make_unique<ListenerParts>(Loops); }));
        ASSERT_TRUE(Parts->ClientSide.HasSocket());
    }
    void TearDown() override {
        Loops.OnLoop([this] { Parts.reset(); });
    }
    // Client's flow, its connect naming qport 301, accepted by Server: the
    // flow's id, or 0 when the acceptance was dropped.
    uint64_t Accepted(std::optional<size_t>* outcome = nullptr) {
        uint64_t id = 0;
        EXPECT_TRUE(Loops.OnLoop([&] {
            ListenerFlow* flow = Parts->FlowTowards(Client.Address(), Server.Address(), true);
            ASSERT_NE(flow, nullptr);
            flow->Qport = 301;
            FlowPort = ListenerParts::PortOf(*flow);
            const size_t length = Parts->PutReply(Connectionless("j"));
            const std::optional<size_t> relayed = Parts->Sessions.HandOver(length, Server.Address(), flow->Id);
            if (outcome) *outcome = relayed;
            id = relayed ? flow->Id : 0;
        }));
        return id;
    }
    // Passes a client datagram to the session of id, as the listener does.
    bool Pass(uint64_t id, const Datagram& data, bool hasGameData = true) {
        bool passed = false;
        EXPECT_TRUE(Loops.OnLoop([&] {
            ListenerFlow* flow = Parts->Flows.Table().FindById(id);
            ASSERT_NE(flow, nullptr);
            passed = Parts->Sessions.PassToSession(*flow, data, hasGameData, ListenerFlow::Clock::now());
        }));
        return passed;
    }

    LoopContext Loops{EngineSettings{}, {LoopbackAddress(0)}};
    std::unique_ptr<ListenerParts> Parts;
    LoopbackPeer Client;
    LoopbackPeer Server;
    uint16_t FlowPort = 0;
};

TEST_F(QuakeWorldSessionsAloneTest, AnAcceptedFlowBecomesTheClientsSessionInPlace) {
    std::optional<size_t> relayed;
    const uint64_t id = Accepted(&relayed);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(relayed, Connectionless("j").size());  // the listener sends it on, from its port
    ASSERT_TRUE(Loops.OnLoop([&] {
        const ListenerFlow* session = Parts->Flows.Table().FindByClient(Client.Address());
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->Id, id);  // the same flow, on the same socket
        EXPECT_EQ(ListenerParts::PortOf(*session), FlowPort);
        ASSERT_TRUE(session->Session);
        EXPECT_EQ(session->Session->Server, Server.Address());
        EXPECT_EQ(session->Session->Qport, std::optional<uint16_t>(301));
        EXPECT_FALSE(session->Reserved);
        EXPECT_EQ(Parts->Flows.Table().SessionCount(), 1u);
        EXPECT_EQ(Parts->Flows.Table().FlowCount(), 0u);
    }));
    EXPECT_TRUE(Loops.Window.HasLine("New TCP/IP Connection CLocal : " + std::to_string(Parts->ListeningPort()) +
                                     " SLocal : " + std::to_string(FlowPort)));
    EXPECT_EQ(Loops.Counters.Connections.load(), 1);
    EXPECT_TRUE(Loops.Pool.CarriesConnection(LoopbackAddress(0)));
}

TEST_F(QuakeWorldSessionsAloneTest, AReconnectMovesTheSessionToTheServerThatAcceptedItAndCountsNothingNew) {
    const uint64_t id = Accepted();
    ASSERT_NE(id, 0u);
    LoopbackPeer newServer;
    ASSERT_TRUE(Loops.OnLoop([&] {
        const size_t length = Parts->PutReply(Connectionless("j"));
        EXPECT_EQ(Parts->Sessions.HandOver(length, newServer.Address(), id), length);
        EXPECT_EQ(Parts->Flows.Table().FindById(id)->Session->Server, newServer.Address());
    }));
    EXPECT_EQ(Loops.Counters.Connections.load(), 1);
    ASSERT_TRUE(Pass(id, Bytes({0x10})));
    const std::optional<Received> atNew = newServer.Receive();
    ASSERT_TRUE(atNew);
    EXPECT_EQ(atNew->From.Port(), FlowPort);
}

struct PassCase {
    const char* Name;
    Datagram Data;
    bool HasGameData;
    bool Passed;       // the session took it
    bool AtServer;     // it reached the session's server
    const char* Line;  // "" for none
};

void PrintTo(const PassCase& pass, std::ostream* out) { *out << pass.Name; }

class QuakeWorldSessionsPassTest : public QuakeWorldSessionsAloneTest,
                                   public ::testing::WithParamInterface<PassCase> {};

TEST_P(QuakeWorldSessionsPassTest, AClientsDatagramGoesToItsSessionsServerUnlessItIsConnectionless) {
    const uint64_t id = Accepted();
    ASSERT_NE(id, 0u);
    const size_t lines = Loops.Window.LineCount();
    EXPECT_EQ(Pass(id, GetParam().Data, GetParam().HasGameData), GetParam().Passed);
    // A marker afterwards: the first to arrive shows whether the datagram went.
    ASSERT_TRUE(Pass(id, Bytes({0x7E})));
    const std::optional<Received> first = Server.Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Data, GetParam().AtServer ? GetParam().Data : Bytes({0x7E}));
    EXPECT_EQ(first->From.Port(), FlowPort);
    const std::vector<std::string> all = Loops.Window.Lines();
    const std::vector<std::string> added(all.begin() + static_cast<std::ptrdiff_t>(lines), all.end());
    EXPECT_EQ(added, std::string(GetParam().Line).empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{GetParam().Line});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuakeWorldSessionsPassTest,
    ::testing::Values(PassCase{"GameData", SequencedPacket(301, Bytes({1, 2, 3})), true, true, true, ""},
                      PassCase{"AConnectionlessCommandTakesTheListenersRoad", Connectionless("connect 28 301"), true,
                               false, false, ""},
                      PassCase{"NoGameDataIsDroppedWithItsLine", Datagram{}, false, true, false, "Server Send Error"}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.Name); });

TEST_F(QuakeWorldSessionsAloneTest, TheServersDatagramsGoToTheClientUnreadAndAStrangersArePassedOn) {
    const uint64_t id = Accepted();
    ASSERT_NE(id, 0u);
    LoopbackPeer stranger;
    ASSERT_TRUE(Server.SendTo(FlowPort, Bytes({0x01})));
    ASSERT_TRUE(stranger.SendTo(FlowPort, Connectionless("print")));
    ASSERT_TRUE(Server.SendTo(FlowPort, Connectionless("j")));  // its own, though it looks like a command
    for (const Datagram& expected : {Bytes({0x01}), Connectionless("j")}) {
        const std::optional<Received> atClient = Client.Receive();
        ASSERT_TRUE(atClient);
        EXPECT_EQ(atClient->Data, expected);
        EXPECT_EQ(atClient->From.Port(), Parts->ListeningPort());
    }
    std::vector<ListenerParts::OtherReply> others;
    ASSERT_TRUE(Eventually([&] {
        Loops.OnLoop([&] { others = Parts->Others; });
        return !others.empty();
    }));
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].FlowId, id);
    EXPECT_EQ(others[0].Data, Connectionless("print"));
    EXPECT_EQ(others[0].Source, stranger.Address());
    EXPECT_EQ(Loops.Counters.ServerPackets.load(), 2);  // the server's two; the stranger's is the listener's to judge
}

struct MoveCase {
    const char* Name;
    bool SameHost;
    Datagram Packet;
    bool Followed;
};

void PrintTo(const MoveCase& move, std::ostream* out) { *out << move.Name; }

class QuakeWorldSessionsMoveTest : public QuakeWorldSessionsAloneTest,
                                   public ::testing::WithParamInterface<MoveCase> {};

TEST_P(QuakeWorldSessionsMoveTest, OnlyItsQportFromItsHostMovesASession) {
    const uint64_t id = Accepted();
    ASSERT_NE(id, 0u);
    const SocketAddress moved = MakeIpv4Address(GetParam().SameHost ? Loopback : Ipv4Bytes{127, 0, 0, 9}, 40000);
    ASSERT_TRUE(Loops.OnLoop([&] {
        const ListenerFlow* found = Parts->Sessions.FollowMovedClient(moved, GetParam().Packet);
        EXPECT_EQ(found != nullptr, GetParam().Followed);
        const ListenerFlow* session = Parts->Flows.Table().FindById(id);
        EXPECT_EQ(session->Client, GetParam().Followed ? moved : Client.Address());
        EXPECT_EQ(Parts->Flows.Table().FindByClient(moved) == session, GetParam().Followed);
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuakeWorldSessionsMoveTest,
    ::testing::Values(MoveCase{"ItsQportFromANewPort", true, SequencedPacket(301, Bytes({1})), true},
                      MoveCase{"AnotherQport", true, SequencedPacket(302, Bytes({1})), false},
                      MoveCase{"ItsQportFromAnotherHost", false, SequencedPacket(301, Bytes({1})), false},
                      MoveCase{"AConnectionlessPacket", true, Connectionless("getchallenge"), false},
                      MoveCase{"TooShortForAQport", true, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 45}), false}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace relvane::testing
