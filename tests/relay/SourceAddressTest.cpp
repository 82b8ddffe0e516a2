// Several players on a server that allows one player per address: the relay
// spreads connections over its source addresses, those of the server's
// family.

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "InterfaceAddresses.h"
#include "RelayFixture.h"
#include "sockets/SourceAddressPool.h"
#include "NetQuakeDatagrams.h"
#include "QuakeWorldWire.h"

namespace relvane::testing {
namespace {


// The original game server's rule: a connection request from an address it
// already has a connection with, but from another port, is the same player
// coming back after a crash, so the old connection is closed.
class OnePlayerPerAddressServer {
public:
    explicit OnePlayerPerAddressServer(LoopbackPeer& control) : Control(control) {}

    // Takes the next connection request and accepts it, on a game port of its own.
    bool AcceptNext() {
        const std::optional<Received> request = Control.Receive();
        if (!request || request->Data != NetQuakeConnectRequest()) return false;
        for (Connection& open : Connections) {
            if (open.Game && open.From.Ipv4() == request->From.Ipv4() && open.From.Port() != request->From.Port())
                open.Game.reset();  // closed
        }
        Connections.push_back({request->From, std::make_unique<LoopbackPeer>()});
        return Control.SendTo(request->From, NetQuakeAcceptReply(Connections.back().Game->Port()));
    }

    bool IsOpen(size_t connection) const { return Connections.at(connection).Game != nullptr; }
    SocketAddress From(size_t connection) const { return Connections.at(connection).From; }

    // Echoes one game datagram of an open connection.
    bool Echo(size_t connection) {
        LoopbackPeer* game = Connections.at(connection).Game.get();
        if (game == nullptr) return false;
        const std::optional<Received> datagram = game->Receive();
        return datagram && game->SendTo(datagram->From, datagram->Data);
    }

private:
    struct Connection {
        SocketAddress From;
        std::unique_ptr<LoopbackPeer> Game;  // none: closed
    };
    LoopbackPeer& Control;
    std::vector<Connection> Connections;
};

class SourceAddressTest : public RelayFixture {
protected:
    // Connects a player through the relay; the relay's port for it, or 0.
    uint16_t Connect(LoopbackPeer& player) {
        if (!player.SendTo(ListenPort, NetQuakeConnectRequest()) || !Game.AcceptNext()) return 0;
        const std::optional<Received> accepted = player.Receive();
        if (!accepted || accepted->Data.size() != 9) return 0;
        return AcceptedPort(accepted->Data);
    }

    // One game datagram from the player to its connection and back.
    bool Plays(LoopbackPeer& player, uint16_t relayPort, size_t connection) {
        const Datagram move = Bytes({0x01, static_cast<int>(connection)});
        if (!player.SendTo(relayPort, move) || !Game.Echo(connection)) return false;
        const std::optional<Received> back = player.Receive(std::chrono::milliseconds(500));
        return back && back->Data == move;
    }

    size_t LinesStartingWith(const std::string& prefix) {
        size_t count = 0;
        for (const std::string& line : Window.Lines()) count += line.rfind(prefix, 0) == 0;
        return count;
    }

    OnePlayerPerAddressServer Game{Server};
    LoopbackPeer SecondPlayer;
};

TEST_F(SourceAddressTest, WithoutTheSettingASecondPlayerClosesTheFirstOnSuchServers) {
    const uint16_t first = Connect(Client);
    ASSERT_NE(first, 0);
    ASSERT_TRUE(Plays(Client, first, 0));
    const uint16_t second = Connect(SecondPlayer);
    ASSERT_NE(second, 0);
    EXPECT_EQ(Game.From(0).Ipv4(), Game.From(1).Ipv4());  // both came from the relay's one address
    EXPECT_FALSE(Game.IsOpen(0));
    EXPECT_TRUE(Plays(SecondPlayer, second, 1));
}

class SourceAddressPoolTest : public SourceAddressTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = SourceAddressTest::Settings();
        settings.SourceAddresses = {MakeIpv4Address({127, 0, 0, 2}, 0), MakeIpv4Address({127, 0, 0, 3}, 0)};
        return settings;
    }
};

TEST_F(SourceAddressPoolTest, TwoPlayersOnTwoAddressesBothStay) {
    if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
    const uint16_t first = Connect(Client);
    const uint16_t second = Connect(SecondPlayer);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_EQ(Game.From(0).Ipv4(), (Ipv4Bytes{127, 0, 0, 2}));
    EXPECT_EQ(Game.From(1).Ipv4(), (Ipv4Bytes{127, 0, 0, 3}));
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(Plays(Client, first, 0));
        EXPECT_TRUE(Plays(SecondPlayer, second, 1));
    }
    EXPECT_TRUE(Game.IsOpen(0));
    EXPECT_TRUE(Game.IsOpen(1));
}

TEST_F(SourceAddressPoolTest, MorePlayersThanAddressesIsSaidInTheLogWhenTheThirdComes) {
    LoopbackPeer thirdPlayer;
    ASSERT_NE(Connect(Client), 0);
    EXPECT_EQ(LinesStartingWith("Every source address is in use"), 0u);
    ASSERT_NE(Connect(SecondPlayer), 0);
    EXPECT_EQ(LinesStartingWith("Every source address is in use"), 0u);  // two players, two addresses
    ASSERT_NE(Connect(thirdPlayer), 0);
    EXPECT_GE(LinesStartingWith("Every source address is in use: players may now be dropped by servers that allow "
                                "one player per address"),
              1u);
    // The third shares the address of the connection with the fewest players:
    // the first one's, on such a server.
    EXPECT_EQ(Game.From(2).Ipv4(), Game.From(0).Ipv4());
}

class SourceAddressPoolComeAndGoTest : public SourceAddressPoolTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = SourceAddressPoolTest::Settings();
        settings.IdleTimeout = std::chrono::seconds(1);
        return settings;
    }
};

// The address a leaving player frees is chosen when the next one comes, not
// when the one before him was handed over.
TEST_F(SourceAddressPoolComeAndGoTest, APlayerWhoComesAfterAnotherLeftTakesTheFreedAddressAndDropsNobody) {
    if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
    LoopbackPeer charlie;
    const uint16_t alpha = Connect(Client);
    const uint16_t bravo = Connect(SecondPlayer);
    ASSERT_NE(alpha, 0);
    ASSERT_NE(bravo, 0);
    ASSERT_TRUE(Plays(SecondPlayer, bravo, 1));
    // Bravo leaves: his connection ends for silence while alpha plays on.
    uint8_t rounds = 0;
    ASSERT_TRUE(Eventually([&] {
        EXPECT_TRUE(Plays(Client, alpha, 0)) << "round " << int{++rounds};
        return Counters().Connections.load() == 1;
    }));
    const uint16_t charlieRelayPort = Connect(charlie);
    ASSERT_NE(charlieRelayPort, 0);
    EXPECT_EQ(Game.From(2).Ipv4(), Game.From(1).Ipv4());  // bravo's address, free again
    EXPECT_NE(Game.From(2).Ipv4(), Game.From(0).Ipv4());
    EXPECT_TRUE(Game.IsOpen(0));
    EXPECT_TRUE(Plays(Client, alpha, 0));
    EXPECT_TRUE(Plays(charlie, charlieRelayPort, 2));
    EXPECT_EQ(LinesStartingWith("Every source address is in use"), 0u);
}

class SourceAddressesOfRequestsTest : public SourceAddressTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = SourceAddressTest::Settings();
        for (uint8_t last = 2; last < 14; ++last) settings.SourceAddresses.push_back(MakeIpv4Address({127, 0, 0, last}, 0));
        return settings;
    }
};

class RequestsInOneRoundTripTest : public SourceAddressesOfRequestsTest,
                                   public ::testing::WithParamInterface<size_t> {};

TEST_P(RequestsInOneRoundTripTest, EachRequestLeavesFromAnAddressOfItsOwn) {
    if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
    // Every request reaches the server before it answers any, as when it
    // answers after a round trip across the internet.
    std::vector<std::unique_ptr<LoopbackPeer>> players;
    for (size_t i = 0; i < GetParam(); ++i) {
        players.push_back(std::make_unique<LoopbackPeer>());
        ASSERT_TRUE(players.back()->SendTo(ListenPort, NetQuakeConnectRequest()));
    }
    std::set<Ipv4Bytes> addresses;
    std::vector<Received> requests;
    for (size_t i = 0; i < GetParam(); ++i) {
        const std::optional<Received> request = Server.Receive();
        ASSERT_TRUE(request) << "request " << i;
        addresses.insert(request->From.Ipv4());
        requests.push_back(*request);
    }
    EXPECT_EQ(addresses.size(), GetParam());
    EXPECT_EQ(LinesStartingWith("Every source address is in use"), 0u);
    // Accepted now, every player is in, on the address it asked from.
    LoopbackPeer game;
    for (const Received& request : requests) ASSERT_TRUE(Server.SendTo(request.From, NetQuakeAcceptReply(game.Port())));
    for (const std::unique_ptr<LoopbackPeer>& player : players) EXPECT_TRUE(player->Receive());
    EXPECT_TRUE(Eventually([&] { return Counters().Connections.load() == static_cast<int>(GetParam()); }));
}

INSTANTIATE_TEST_SUITE_P(Players, RequestsInOneRoundTripTest, ::testing::Values(2u, 12u));

TEST_F(SourceAddressesOfRequestsTest, ABrowserHoldsNoAddressAndTheThirteenthRequestSharesOnlyWithARequest) {
    if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
    LoopbackPeer browser;
    ASSERT_TRUE(browser.SendTo(ListenPort, Bytes({0x80, 0, 0, 12, 2, 'Q', 'U', 'A', 'K', 'E', 0, 3})));
    ASSERT_TRUE(Server.Receive());
    std::vector<std::unique_ptr<LoopbackPeer>> players;
    for (int i = 0; i < 12; ++i) {
        players.push_back(std::make_unique<LoopbackPeer>());
        ASSERT_TRUE(players.back()->SendTo(ListenPort, NetQuakeConnectRequest()));
        ASSERT_TRUE(Server.Receive());
    }
    EXPECT_EQ(LinesStartingWith("Every source address is in use"), 0u);
    players.push_back(std::make_unique<LoopbackPeer>());
    ASSERT_TRUE(players.back()->SendTo(ListenPort, NetQuakeConnectRequest()));
    ASSERT_TRUE(Server.Receive());
    // No address carries a player yet: nobody can be dropped, nothing to warn of.
    EXPECT_EQ(LinesStartingWith("Every source address is in use"), 0u);
}

class TwoAddressPoolTest : public SourceAddressTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = SourceAddressTest::Settings();
        settings.SourceAddresses = {MakeIpv4Address({127, 0, 0, 2}, 0), MakeIpv4Address({127, 0, 0, 3}, 0)};
        return settings;
    }
};

TEST_F(TwoAddressPoolTest, ANewPlayerGetsTheAddressHeldOnlyByAStrangersUnansweredRequest) {
    if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
    const uint16_t first = Connect(Client);
    ASSERT_NE(first, 0);
    // A stranger asks to connect, and the server never answers him.
    LoopbackPeer stranger;
    ASSERT_TRUE(stranger.SendTo(ListenPort, NetQuakeConnectRequest()));
    const std::optional<Received> unanswered = Server.Receive();
    ASSERT_TRUE(unanswered);
    EXPECT_NE(unanswered->From.Ipv4(), Game.From(0).Ipv4());
    const uint16_t second = Connect(SecondPlayer);
    ASSERT_NE(second, 0);
    EXPECT_EQ(Game.From(1).Ipv4(), unanswered->From.Ipv4());  // not the playing one's
    EXPECT_TRUE(Game.IsOpen(0));
    EXPECT_TRUE(Plays(Client, first, 0));
    EXPECT_TRUE(Plays(SecondPlayer, second, 1));
    EXPECT_EQ(LinesStartingWith("Every source address is in use"), 0u);
}

class OneAddressPoolTest : public SourceAddressTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = SourceAddressTest::Settings();
        settings.SourceAddresses = {MakeIpv4Address({127, 0, 0, 2}, 0)};
        return settings;
    }
};

TEST_F(OneAddressPoolTest, AnUnansweredRequestNeverMakesTheNextPlayerShareAnAddress) {
    if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
    LoopbackPeer stranger;
    ASSERT_TRUE(stranger.SendTo(ListenPort, Connectionless("getchallenge\n")));
    ASSERT_TRUE(Server.Receive());
    ASSERT_TRUE(stranger.SendTo(ListenPort, NetQuakeConnectRequest()));
    ASSERT_TRUE(Server.Receive());  // never answered
    const uint16_t player = Connect(Client);
    ASSERT_NE(player, 0);
    EXPECT_TRUE(Plays(Client, player, 0));
    EXPECT_EQ(LinesStartingWith("Every source address is in use"), 0u);
}

class ForeignSourceAddressTest : public SourceAddressTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = SourceAddressTest::Settings();
        settings.SourceAddresses = {MakeIpv4Address({192, 0, 2, 1}, 0),  // documentation only
                                    MakeIpv4Address({127, 0, 0, 2}, 0)};
        return settings;
    }
};

TEST_F(ForeignSourceAddressTest, AnAddressThisMachineLacksIsNamedAndLeftOut) {
    if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
    EXPECT_TRUE(Window.HasLine("SourceAddresses leaves out 192.0.2.1: not an address of this machine"));
    const uint16_t first = Connect(Client);
    ASSERT_NE(first, 0);
    EXPECT_EQ(Game.From(0).Ipv4(), (Ipv4Bytes{127, 0, 0, 2}));
    EXPECT_TRUE(Plays(Client, first, 0));
}

// --- Source addresses of both families ------------------------------------------------

bool IsLinkLocal(const Ipv6Bytes& address) { return address[0] == 0xfe && (address[1] & 0xc0) == 0x80; }

// Whether a socket bound to address reaches a server on ::1 and is seen
// there as sent from address.
bool SendsFromTo(const SocketAddress& address, LoopbackPeer& server) {
    UdpSocket socket = UdpSocket::Open(FamilyIpv6, Ipv6Stack::Ipv6Only);
    const uint8_t byte = 1;
    if (!socket.IsValid() || !socket.Bind(address) || socket.SendTo(&byte, 1, server.Address()) != 1) return false;
    const std::optional<Received> received = server.Receive();
    return received && received->From.Ipv6() == address.Ipv6();
}

// The IPv6 address to list: one of this machine's own beside ::1 (a global
// or unique local one) where it has one that reaches ::1, so that the
// server tells it from the any-address socket's ::1; else ::1 itself.
SocketAddress IPv6AddressToList() {
    LoopbackPeer probeServer(LoopbackPeer::Family::Ipv6);
    for (const SocketAddress& address : InterfaceIpv6Addresses()) {
        if (address.Ipv6() == Loopback6 || IsLinkLocal(address.Ipv6())) continue;
        if (SendsFromTo(address, probeServer)) return address;
    }
    return MakeIpv6Address(Loopback6, 0);
}

struct TargetFamilyCase {
    const char* Name;
    bool ServerIpv6;
};

void PrintTo(const TargetFamilyCase& testCase, std::ostream* out) { *out << testCase.Name; }

// An IPv4 and an IPv6 address in the pool, and a game server of either family.
class BothFamiliesPoolTest : public SourceAddressTest, public ::testing::WithParamInterface<TargetFamilyCase> {
protected:
    void SetUp() override {
        if (const std::optional<std::string> why = WhyNoIpv6Loopback()) GTEST_SKIP() << *why;
        if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
        Listed6 = IPv6AddressToList();
        Server6 = std::make_unique<LoopbackPeer>(LoopbackPeer::Family::Ipv6);
        // The QuakeWorld child, which sends from the IPv4 pool, stays out.
        HoldQuakeWorldChildPort();
        if (HasFatalFailure()) return;
        SourceAddressTest::SetUp();
        if (HasFatalFailure()) return;
        if (GetParam().ServerIpv6) Window.SetTarget("::1", std::to_string(Server6->Port()));
    }
    EngineSettings Settings() override {
        EngineSettings settings = SourceAddressTest::Settings();
        settings.SourceAddresses = {Listed6, Listed4};
        return settings;
    }

    LoopbackPeer& GameServer() { return GetParam().ServerIpv6 ? *Server6 : Server; }
    SocketAddress Expected() const { return GetParam().ServerIpv6 ? Listed6 : Listed4; }

    // A connect request from player through the relay, as the server gets it.
    std::optional<Received> RequestOf(LoopbackPeer& player) {
        if (!player.SendTo(ListenPort, NetQuakeConnectRequest())) return std::nullopt;
        return GameServer().Receive();
    }

    const SocketAddress Listed4 = MakeIpv4Address({127, 0, 0, 2}, 0);
    SocketAddress Listed6;
    std::unique_ptr<LoopbackPeer> Server6;  // on ::1
};

TEST_P(BothFamiliesPoolTest, AServerIsSentToFromTheListedAddressOfItsFamilyWhichTheConnectionHolds) {
    const std::optional<Received> request = RequestOf(Client);
    ASSERT_TRUE(request);
    EXPECT_EQ(FormatHostAddress(request->From), FormatHostAddress(Expected()));
    LoopbackPeer gamePort(GetParam().ServerIpv6 ? LoopbackPeer::Family::Ipv6 : LoopbackPeer::Family::Ipv4);
    ASSERT_TRUE(GameServer().SendTo(request->From, NetQuakeAcceptReply(gamePort.Port())));
    const std::optional<Received> accepted = Client.Receive();
    ASSERT_TRUE(accepted);
    // The connection is listed as sending from the listed address, not from
    // the family's any-address.
    ASSERT_TRUE(Eventually([&] { return Counters().Live.Current()->size() == 1; }));
    EXPECT_EQ(Counters().Live.Current()->front()->Description.Pool, FormatHostAddress(Expected()));
    EXPECT_EQ(LinesStartingWith("Every source address is in use"), 0u);
    // The family's one address carries that player: the next shares it, and
    // is told so, though the other family's address is free.
    const std::optional<Received> next = RequestOf(SecondPlayer);
    ASSERT_TRUE(next);
    EXPECT_EQ(FormatHostAddress(next->From), FormatHostAddress(Expected()));
    EXPECT_TRUE(Eventually([&] { return LinesStartingWith("Every source address is in use") == 1u; }));
}

INSTANTIATE_TEST_SUITE_P(Targets, BothFamiliesPoolTest,
                         ::testing::Values(TargetFamilyCase{"Ipv4Server", false}, TargetFamilyCase{"Ipv6Server", true}),
                         [](const ::testing::TestParamInfo<TargetFamilyCase>& info) {
                             return std::string(info.param.Name);
                         });

class ForeignIpv6SourceAddressTest : public SourceAddressTest {
protected:
    void SetUp() override {
        if (const std::optional<std::string> why = WhyNoIpv6Loopback()) GTEST_SKIP() << *why;
        if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
        SourceAddressTest::SetUp();
    }
    EngineSettings Settings() override {
        EngineSettings settings = SourceAddressTest::Settings();
        // 2001:db8::/32: documentation only, never this machine's.
        settings.SourceAddresses = {MakeIpv6Address(*ParseIpv6("2001:db8::7"), 0), MakeIpv6Address(Loopback6, 0)};
        return settings;
    }
};

TEST_F(ForeignIpv6SourceAddressTest, AnIpv6AddressThisMachineLacksIsNamedAndLeftOut) {
    EXPECT_TRUE(Window.HasLine("SourceAddresses leaves out 2001:db8::7: not an address of this machine"));
    EXPECT_FALSE(Window.HasLine("SourceAddresses leaves out ::1: not an address of this machine"));
}

}  // namespace
}  // namespace relvane::testing
