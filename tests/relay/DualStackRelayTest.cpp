// Clients and servers of either IP family through one listener: server
// information that names the relay in the client's family, a NetQuake
// connection through the accepted port, a retry that crosses its hand-over,
// and a QuakeWorld session whose client changes port, for each pair of
// families, and for a listener told to listen at 127.0.0.1 and ::1. Then the listen-families
// setting, and an IPv4 client on the dual-stack listener, which the log and
// remote control's allow check see as plain IPv4.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NetQuakeDatagrams.h"
#include "QuakeWorldWire.h"
#include "RelayFixture.h"
#include "RemoteControlPacket.h"

namespace relvane::testing {
namespace {

std::unique_ptr<LoopbackPeer> PeerOf(bool ipv6) {
    return ipv6 ? std::make_unique<LoopbackPeer>(LoopbackPeer::Family::Ipv6) : std::make_unique<LoopbackPeer>(Loopback);
}

const Datagram ServerInfoRequest = Bytes({0x80, 0, 0, 12, 0x02, 'Q', 'U', 'A', 'K', 'E', 0, 3});

// A server-information reply naming addressText, as a server names itself.
Datagram ServerInfoReply(const std::string& addressText) {
    Datagram reply = Bytes({0x80, 0, 0, 0, 0x83});
    reply.insert(reply.end(), addressText.begin(), addressText.end());
    const Datagram tail = Bytes({0, 'Q', 'u', 'a', 'k', 'e', 0, 'e', '1', 'm', '1', 0, 3, 16, 3});
    reply.insert(reply.end(), tail.begin(), tail.end());
    reply[2] = static_cast<uint8_t>(reply.size() >> 8);
    reply[3] = static_cast<uint8_t>(reply.size() & 0xFF);
    return reply;
}

const SocketAddress Ipv6Loopback = MakeIpv6Address(Ipv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0);

struct FamilyPair {
    const char* Name;
    bool ClientIpv6;
    bool ServerIpv6;
    // The listener told to listen at 127.0.0.1 and ::1, a socket for each,
    // instead of one dual-stack socket on every address.
    bool AtGivenAddresses = false;
};

void PrintTo(const FamilyPair& pair, std::ostream* out) { *out << pair.Name; }

class DualStackRelayTest : public RelayFixture, public ::testing::WithParamInterface<FamilyPair> {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        if (GetParam().AtGivenAddresses) settings.ListenAddresses = {LoopbackAddress(0), Ipv6Loopback};
        return settings;
    }
    void SetUp() override {
        if (GetParam().AtGivenAddresses)
            if (const std::optional<std::string> why = WhyNoIpv6Loopback()) GTEST_SKIP() << *why;
        if (GetParam().ClientIpv6 || GetParam().ServerIpv6)
            if (const std::optional<std::string> why = WhyNoIpv6Loopback()) GTEST_SKIP() << *why;
        // Sessions are the listener's own; the QuakeWorld child stays out.
        HoldQuakeWorldChildPort();
        if (HasFatalFailure()) return;
        RelayFixture::SetUp();
        if (HasFatalFailure()) return;
        Player = PeerOf(GetParam().ClientIpv6);
        GameServer = PeerOf(GetParam().ServerIpv6);
        Window.SetTarget(GetParam().ServerIpv6 ? "::1" : "127.0.0.1", std::to_string(GameServer->Port()));
    }

    // What the game server gets when the player sends datagram to the listener.
    std::optional<Received> PlayerToServer(const Datagram& datagram) {
        if (!Player->SendTo(ListenPort, datagram)) return std::nullopt;
        return GameServer->Receive();
    }

    uint16_t ServerFamily() const { return GetParam().ServerIpv6 ? FamilyIpv6 : FamilyIpv4; }
    uint16_t ClientFamily() const { return GetParam().ClientIpv6 ? FamilyIpv6 : FamilyIpv4; }

    std::unique_ptr<LoopbackPeer> Player;
    std::unique_ptr<LoopbackPeer> GameServer;
};

TEST_P(DualStackRelayTest, ServerInformationNamesTheRelayInTheClientsFamily) {
    const std::optional<Received> request = PlayerToServer(ServerInfoRequest);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Data, ServerInfoRequest);
    EXPECT_EQ(request->From.Family(), ServerFamily());
    ASSERT_TRUE(GameServer->SendTo(request->From, ServerInfoReply("192.168.0.5:26000")));

    const std::optional<Received> reply = Player->Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->From.Family(), ClientFamily());
    EXPECT_EQ(reply->From.Port(), ListenPort);
    ASSERT_GT(reply->Data.size(), 5u);
    const std::string named(reinterpret_cast<const char*>(reply->Data.data()) + 5);
    const std::string portText = ":" + std::to_string(ListenPort);
    ASSERT_GT(named.size(), portText.size());
    EXPECT_EQ(named.substr(named.size() - portText.size()), portText) << named;
    if (GetParam().AtGivenAddresses) {
        // Listening at one address of the family, the relay is named by it.
        EXPECT_EQ(named, (GetParam().ClientIpv6 ? "[::1]" : "127.0.0.1") + portText);
    } else if (GetParam().ClientIpv6) {
        // "[address]:port", an address a client of IPv6 can reach.
        ASSERT_EQ(named.front(), '[') << named;
        const std::string inside = named.substr(1, named.size() - portText.size() - 2);
        EXPECT_EQ(named[named.size() - portText.size() - 1], ']') << named;
        EXPECT_TRUE(ParseIpv6(inside)) << named;
    } else {
        EXPECT_TRUE(ParseDottedQuad(named.substr(0, named.size() - portText.size()))) << named;
    }
}

TEST_P(DualStackRelayTest, ANetQuakeConnectionPlaysThroughTheAcceptedPort) {
    LoopbackPeer gamePort = LoopbackPeer(GetParam().ServerIpv6 ? LoopbackPeer::Family::Ipv6 : LoopbackPeer::Family::Ipv4);
    const std::optional<Received> request = PlayerToServer(NetQuakeConnectRequest());
    ASSERT_TRUE(request);
    ASSERT_TRUE(GameServer->SendTo(request->From, NetQuakeAcceptReply(gamePort.Port())));
    const std::optional<Received> accept = Player->Receive();
    ASSERT_TRUE(accept);
    const uint16_t accepted = AcceptedPort(accept->Data);
    ASSERT_NE(accepted, 0);
    ASSERT_NE(accepted, ListenPort);

    for (int round = 1; round <= 3; ++round) {
        const Datagram game = TextDatagram("game " + std::to_string(round));
        ASSERT_TRUE(Player->SendTo(accepted, game));
        const std::optional<Received> atServer = gamePort.Receive();
        ASSERT_TRUE(atServer) << "round " << round;
        EXPECT_EQ(atServer->Data, game);
        EXPECT_EQ(atServer->From.Family(), ServerFamily());
        ASSERT_TRUE(gamePort.SendTo(atServer->From, game));
        const std::optional<Received> atPlayer = Player->Receive();
        ASSERT_TRUE(atPlayer) << "round " << round;
        EXPECT_EQ(atPlayer->From.Port(), accepted);
        EXPECT_EQ(atPlayer->Data, game);
    }
}

// The client asked again before the accept reached it: the retry reaches
// the server from the connection's address, and the second accept names the
// same accepted port.
TEST_P(DualStackRelayTest, ARetryReachesTheServerThroughTheConnection) {
    LoopbackPeer gamePort = LoopbackPeer(GetParam().ServerIpv6 ? LoopbackPeer::Family::Ipv6 : LoopbackPeer::Family::Ipv4);
    const Datagram request = NetQuakeConnectRequest();
    const std::optional<Received> first = PlayerToServer(request);
    ASSERT_TRUE(first);
    ASSERT_TRUE(GameServer->SendTo(first->From, NetQuakeAcceptReply(gamePort.Port())));
    const std::optional<Received> accepted = Player->Receive();
    ASSERT_TRUE(accepted);
    const std::optional<Received> retry = PlayerToServer(request);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->From, first->From);
    ASSERT_TRUE(GameServer->SendTo(retry->From, NetQuakeAcceptReply(gamePort.Port())));
    const std::optional<Received> again = Player->Receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->From.Port(), ListenPort);
    EXPECT_EQ(again->Data, accepted->Data);
    EXPECT_EQ(Counters().Connections.load(), 1);
}

TEST_P(DualStackRelayTest, AQuakeWorldSessionFollowsItsClientToANewPort) {
    constexpr uint16_t Qport = 4242;
    const std::optional<Received> challengeRequest = PlayerToServer(Connectionless("getchallenge\n"));
    ASSERT_TRUE(challengeRequest);
    ASSERT_TRUE(GameServer->SendTo(challengeRequest->From, Connectionless("c123")));
    ASSERT_TRUE(Player->Receive());
    const std::optional<Received> connect =
        PlayerToServer(Connectionless("connect 28 " + std::to_string(Qport) + " 123 \"\\name\\player\"\n"));
    ASSERT_TRUE(connect);
    const SocketAddress relaySide = connect->From;
    ASSERT_TRUE(GameServer->SendTo(relaySide, Connectionless("j")));
    ASSERT_TRUE(Player->Receive());

    // The same player from a new port (a NAT router's new mapping): the
    // server sees it at the same relay port, and answers reach the new one.
    std::unique_ptr<LoopbackPeer> moved = PeerOf(GetParam().ClientIpv6);
    for (uint32_t sequence = 1; sequence <= 2; ++sequence) {
        LoopbackPeer& from = sequence == 1 ? *Player : *moved;
        const Datagram payload = TextDatagram("move " + std::to_string(sequence));
        ASSERT_TRUE(from.SendTo(ListenPort, ClientGameDatagram({sequence, 0, Qport, payload})));
        const std::optional<Received> atServer = GameServer->Receive();
        ASSERT_TRUE(atServer) << "sequence " << sequence;
        EXPECT_EQ(atServer->From, relaySide);
        EXPECT_EQ(ReadClientGameDatagram(atServer->Data)->Payload, payload);
        ASSERT_TRUE(GameServer->SendTo(relaySide, ServerGameDatagram({sequence, sequence, 0, payload})));
        const std::optional<Received> atClient = from.Receive();
        ASSERT_TRUE(atClient) << "sequence " << sequence;
        EXPECT_EQ(atClient->From.Port(), ListenPort);
        EXPECT_EQ(ReadServerGameDatagram(atClient->Data)->Payload, payload);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, DualStackRelayTest,
                         ::testing::Values(FamilyPair{"Ipv4ClientIpv4Server", false, false},
                                           FamilyPair{"Ipv4ClientIpv6Server", false, true},
                                           FamilyPair{"Ipv6ClientIpv4Server", true, false},
                                           FamilyPair{"Ipv6ClientIpv6Server", true, true},
                                           FamilyPair{"Ipv4ClientAtGivenAddresses", false, false, true},
                                           FamilyPair{"Ipv6ClientAtGivenAddresses", true, false, true}),
                         [](const ::testing::TestParamInfo<FamilyPair>& info) { return std::string(info.param.Name); });

// --- The families a listener serves ------------------------------------------

struct ListenCase {
    const char* Name;
    ListenFamilies Listen;
    bool ReachesOverIpv4;
    bool ReachesOverIpv6;
    std::vector<SocketAddress> Addresses = {};  // set: listen at these alone
};

void PrintTo(const ListenCase& listen, std::ostream* out) { *out << listen.Name; }

class ListenFamiliesTest : public RelayFixture, public ::testing::WithParamInterface<ListenCase> {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        settings.Listen = GetParam().Listen;
        settings.ListenAddresses = GetParam().Addresses;
        return settings;
    }
    void SetUp() override {
        if (const std::optional<std::string> why = WhyNoIpv6Loopback()) GTEST_SKIP() << *why;
        RelayFixture::SetUp();
    }
};

TEST_P(ListenFamiliesTest, TheListenerServesTheFamiliesTheSettingNames) {
    // A query of each family; an answer proves the listener took it, and the
    // answer of a family that is served comes after the other's would have.
    LoopbackPeer overIpv4(Loopback);
    LoopbackPeer overIpv6(LoopbackPeer::Family::Ipv6);
    const RemoteControlPacket::Bytes query = RemoteControlPacket::Query().Encode();
    const Datagram datagram(query.begin(), query.end());
    ASSERT_TRUE(overIpv4.SendTo(ListenPort, datagram));
    ASSERT_TRUE(overIpv6.SendTo(ListenPort, datagram));
    LoopbackPeer& served = GetParam().ReachesOverIpv4 ? overIpv4 : overIpv6;
    LoopbackPeer& other = GetParam().ReachesOverIpv4 ? overIpv6 : overIpv4;
    const bool otherServed = GetParam().ReachesOverIpv4 && GetParam().ReachesOverIpv6;
    // Each answer comes from the port asked, from the address asked.
    const std::optional<Received> answer = served.Receive();
    ASSERT_TRUE(answer) << "no answer over the served family";
    EXPECT_EQ(answer->From.Port(), ListenPort);
    if (otherServed) {
        const std::optional<Received> second = other.Receive();
        ASSERT_TRUE(second) << "no answer over the second family";
        EXPECT_EQ(second->From.Port(), ListenPort);
    } else EXPECT_TRUE(other.NothingWithin(std::chrono::milliseconds(300))) << "an answer over a family not served";
}

INSTANTIATE_TEST_SUITE_P(Settings, ListenFamiliesTest,
                         ::testing::Values(ListenCase{"Both", ListenFamilies::Both, true, true},
                                           ListenCase{"Ipv4Only", ListenFamilies::Ipv4, true, false},
                                           ListenCase{"Ipv6Only", ListenFamilies::Ipv6, false, true},
                                           ListenCase{"At127001", ListenFamilies::Both, true, false, {LoopbackAddress(0)}},
                                           ListenCase{"AtIpv6Loopback", ListenFamilies::Both, false, true, {Ipv6Loopback}},
                                           ListenCase{"AtBoth", ListenFamilies::Ipv4, true, true,
                                                      {LoopbackAddress(0), Ipv6Loopback}}),
                         [](const ::testing::TestParamInfo<ListenCase>& info) { return std::string(info.param.Name); });

// A system with IPv6 turned off: both families asked for, IPv4 served, and
// the log says why.
TEST(ListenFamiliesFallbackTest, WithoutIpv6BothServesIpv4AndSaysSo) {
    RecordingWindow window;
    FailingFactory factory;
    factory.RefuseIpv6();
    LoopbackPeer server;
    window.SetTarget("127.0.0.1", std::to_string(server.Port()));
    EngineSettings settings;
    settings.QwChildPort = 0;
    RelayEngine engine(window, settings, factory);
    const uint16_t port = engine.StartListener(FamilyIpv4, 0);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(window.HasLine("IPv6 is not available here: clients reach the relay over IPv4 only"))
        << ::testing::PrintToString(window.Lines());
    LoopbackPeer client;
    ASSERT_TRUE(client.SendTo(port, Bytes({0x01})));
    EXPECT_TRUE(server.Receive());
    engine.Shutdown();
}

// --- An IPv4 client on the dual-stack listener ------------------------------------

class DualStackIpv4ClientTest : public RelayFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        // Remote control for 127.0.0.1 alone: an IPv4-mapped source
        // (::ffff:127.0.0.1) would not match it.
        settings.RemoteAllow = RemoteAllowList::Parse("127.0.0.1", {});
        return settings;
    }
    void SetUp() override {
        if (const std::optional<std::string> why = WhyNoIpv6Loopback()) GTEST_SKIP() << *why;
        RelayFixture::SetUp();
    }
};

TEST_F(DualStackIpv4ClientTest, AppearsAsPlainIpv4InTheLogAndTheAllowCheck) {
    const RemoteControlPacket::Bytes query = RemoteControlPacket::Query().Encode();
    ASSERT_TRUE(Client.SendTo(ListenPort, Datagram(query.begin(), query.end())));
    ASSERT_TRUE(Client.Receive()) << "remote control refused an IPv4 client: " << ::testing::PrintToString(Window.Lines());
    const std::optional<Received> atServer = RelayToServer(ServerInfoRequest);
    ASSERT_TRUE(atServer);
    ASSERT_TRUE(Server.SendTo(atServer->From, ServerInfoReply("192.168.0.5:26000")));
    ASSERT_TRUE(Client.Receive());
    for (const std::string& line : TrafficLines()) EXPECT_EQ(line.find("::ffff:"), std::string::npos) << line;
    EXPECT_TRUE(Window.HasLine("Server Info Request from 127.0.0.1 Port " + std::to_string(Client.Port())))
        << ::testing::PrintToString(TrafficLines());
}

}  // namespace
}  // namespace relvane::testing
