// The listener's QuakeWorld child: made on the first connection request
// (four 0xFF bytes, then "connect"), re-pointed on every later one to that
// player and the server it asked, taking datagrams from those two alone, and
// never timing out. Its port is a setting; 0 turns it off.

#include <gtest/gtest.h>

#include <regex>

#include "QuakeWorldWire.h"
#include "RelayFixture.h"

namespace relvane::testing {
namespace {

class QuakeWorldPortRelayTest : public RelayFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        settings.IdleTimeout = std::chrono::milliseconds(200);
        ChildPort = settings.QwChildPort;
        return settings;
    }

    // The child's client-side port, from its set-up line.
    uint16_t ChildClientPort() {
        const std::optional<std::string> line = Window.WaitForLine("New TCP/IP Connection CLocal : ");
        std::smatch match;
        if (!line || !std::regex_match(*line, match, std::regex(R"(New TCP/IP Connection CLocal : (\d+) SLocal : (\d+))")))
            return 0;
        EXPECT_EQ(match[2].str(), std::to_string(ChildPort));
        return static_cast<uint16_t>(std::stoi(match[1].str()));
    }

    uint16_t ChildPort = 0;
};

TEST_F(QuakeWorldPortRelayTest, FirstRequestMakesAChildThatRelaysBetweenServerAndClient) {
    const Datagram request = Connectionless("connect 28 4711 -5 \"\\name\\x\"\n");
    const std::optional<Received> forwarded = RelayToServer(request);
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(forwarded->Data, request);  // the request itself goes through the listener
    const uint16_t childClientPort = ChildClientPort();
    ASSERT_NE(childClientPort, 0);
    EXPECT_EQ(TrafficLines().at(0), "Quake World Connection Request from Client");
    EXPECT_EQ(Counters().Connections.load(), 1);

    ASSERT_TRUE(Server.SendTo(ChildPort, TextDatagram("jchallenge")));
    const std::optional<Received> atClient = Client.Receive();
    ASSERT_TRUE(atClient);
    EXPECT_EQ(atClient->Data, TextDatagram("jchallenge"));
    EXPECT_EQ(atClient->From.Port(), childClientPort);

    // The child's server address followed the source of the server datagram.
    ASSERT_TRUE(Client.SendTo(childClientPort, TextDatagram("move")));
    const std::optional<Received> atServer = Server.Receive();
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->Data, TextDatagram("move"));
    EXPECT_EQ(atServer->From.Port(), ChildPort);
}

TEST_F(QuakeWorldPortRelayTest, LaterRequestFromAnotherClientRepointsTheChild) {
    ASSERT_TRUE(RelayToServer(Connectionless("connect 28 1")));
    ASSERT_NE(ChildClientPort(), 0);
    LoopbackPeer secondClient;
    ASSERT_TRUE(secondClient.SendTo(ListenPort, Connectionless("connect 28 2")));
    ASSERT_TRUE(Server.Receive());

    ASSERT_TRUE(Server.SendTo(ChildPort, TextDatagram("jx")));
    const std::optional<Received> atSecond = secondClient.Receive();
    ASSERT_TRUE(atSecond);
    EXPECT_EQ(atSecond->Data, TextDatagram("jx"));
    EXPECT_EQ(Counters().Connections.load(), 1);  // still one child
    const std::vector<std::string> lines = Window.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("New TCP/IP Connection", 0) == 0; }),
              1);
}

TEST_F(QuakeWorldPortRelayTest, ChildHasNoIdleTimeout) {
    ASSERT_TRUE(RelayToServer(Connectionless("connect")));
    const uint16_t childClientPort = ChildClientPort();
    ASSERT_NE(childClientPort, 0);
    // Several idle limits pass; the child still relays afterwards.
    EXPECT_TRUE(Client.NothingWithin(std::chrono::milliseconds(700)));
    EXPECT_EQ(Counters().Connections.load(), 1);
    ASSERT_TRUE(Server.SendTo(ChildPort, TextDatagram("jstill")));
    const std::optional<Received> atClient = Client.Receive();
    ASSERT_TRUE(atClient);
    EXPECT_EQ(atClient->From.Port(), childClientPort);
}

TEST_F(QuakeWorldPortRelayTest, SecondListenersChildCannotBindAndIsKeptNotReplaced) {
    ASSERT_TRUE(RelayToServer(Connectionless("connect")));
    ASSERT_NE(ChildClientPort(), 0);
    const uint16_t secondListener = Engine->StartListener(FamilyIpv4, 0);
    ASSERT_NE(secondListener, 0);
    const size_t before = Window.LineCount();
    ASSERT_TRUE(Client.SendTo(secondListener, Connectionless("connect")));
    const std::optional<Received> forwarded = Server.Receive();
    ASSERT_TRUE(forwarded);  // forwarded as usual
    ASSERT_TRUE(Window.WaitForLine("Can\"t bind socket", std::chrono::seconds(5), before));
    ASSERT_TRUE(Client.SendTo(secondListener, Connectionless("connect")));
    ASSERT_TRUE(Server.Receive());
    const std::vector<std::string> lines = Window.Lines();
    EXPECT_EQ(std::count(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), "Can\"t bind socket"), 1);
    EXPECT_TRUE(Window.HasLine("QuakeWorld child: UDP port " + std::to_string(ChildPort) +
                               " is taken; set QuakeWorldChildPort to a free port, or to 0 to run without the child"));
    EXPECT_EQ(Counters().Connections.load(), 1);
}

TEST_F(QuakeWorldPortRelayTest, AStrangersDatagramToItsServerSideReachesNobody) {
    ASSERT_TRUE(RelayToServer(Connectionless("connect 28 1")));
    ASSERT_NE(ChildClientPort(), 0);
    LoopbackPeer stranger;
    ASSERT_TRUE(stranger.SendTo(ChildPort, TextDatagram("forged")));
    ASSERT_TRUE(Server.SendTo(ChildPort, TextDatagram("jreal")));
    // The server's datagram, sent after the stranger's, is the first to arrive.
    const std::optional<Received> atClient = Client.Receive();
    ASSERT_TRUE(atClient);
    EXPECT_EQ(atClient->Data, TextDatagram("jreal"));
}

TEST_F(QuakeWorldPortRelayTest, AStrangersDatagramToItsClientSideGoesNowhere) {
    ASSERT_TRUE(RelayToServer(Connectionless("connect 28 1")));
    const uint16_t childClientPort = ChildClientPort();
    ASSERT_NE(childClientPort, 0);
    // The stranger first sends to the server side, as if he were a server,
    // then to the client side: the child forwards for him neither way.
    LoopbackPeer stranger;
    ASSERT_TRUE(stranger.SendTo(ChildPort, TextDatagram("i am the server")));
    ASSERT_TRUE(stranger.SendTo(childClientPort, TextDatagram("relay me")));
    ASSERT_TRUE(Client.SendTo(childClientPort, TextDatagram("move")));
    const std::optional<Received> atServer = Server.Receive();
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->Data, TextDatagram("move"));
    ASSERT_TRUE(Server.SendTo(ChildPort, TextDatagram("jback")));
    const std::optional<Received> atClient = Client.Receive();
    ASSERT_TRUE(atClient);
    EXPECT_EQ(atClient->Data, TextDatagram("jback"));
    EXPECT_TRUE(stranger.NothingWithin(std::chrono::milliseconds(200)));
}

class QuakeWorldPortRelaySettingTest : public QuakeWorldPortRelayTest, public ::testing::WithParamInterface<bool> {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = QuakeWorldPortRelayTest::Settings();
        if (!GetParam()) settings.QwChildPort = 0;
        ChildPort = settings.QwChildPort;
        return settings;
    }
};

TEST_P(QuakeWorldPortRelaySettingTest, TheChildRunsOnTheSetPortOrNotAtAll) {
    ASSERT_TRUE(RelayToServer(Connectionless("connect 28 1")));
    // A second request: every line of the first is written by then.
    ASSERT_TRUE(RelayToServer(Connectionless("connect 28 1")));
    const std::vector<std::string> lines = Window.Lines();
    const bool made = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("New TCP/IP Connection", 0) == 0;
    });
    EXPECT_EQ(made, GetParam());
    if (GetParam()) {
        EXPECT_NE(ChildClientPort(), 0);  // on the port the settings name
    }
    EXPECT_EQ(Counters().Connections.load(), GetParam() ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(ChildPort, QuakeWorldPortRelaySettingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Set" : "Zero"; });

}  // namespace
}  // namespace relvane::testing
