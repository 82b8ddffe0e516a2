// A listener told to listen at one address: clients reach it there, the
// relay names itself by it, and every reply (the listener's and an accepted
// connection's) leaves from it, so that a client on a machine with several
// addresses sees answers from the address it sent to. An address the
// machine lacks is named in the log and nothing listens.

#include <gtest/gtest.h>

#include <string>

#include "NetQuakeDatagrams.h"
#include "RelayFixture.h"

namespace relvane::testing {
namespace {

const Ipv4Bytes OtherLoopback{127, 0, 0, 2};

class ListenAddressesTest : public RelayFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        settings.ListenAddresses = {MakeIpv4Address(OtherLoopback, 0)};
        return settings;
    }
    void SetUp() override {
        // Without it, a socket on every address would answer from 127.0.0.2 too.
        if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
        RelayFixture::SetUp();
    }
    SocketAddress AtRelay(uint16_t port) const { return MakeIpv4Address(OtherLoopback, port); }
};

TEST_F(ListenAddressesTest, AConnectionIsAcceptedAndPlaysFromTheGivenAddress) {
    EXPECT_TRUE(Window.HasLine("TCP/IP initialized  : 127.0.0.2:" + std::to_string(ListenPort)))
        << ::testing::PrintToString(Window.Lines());
    // Not at 127.0.0.1: the listener is at the given address alone.
    ASSERT_TRUE(Client.SendTo(ListenPort, NetQuakeConnectRequest()));
    ASSERT_TRUE(Client.SendTo(AtRelay(ListenPort), NetQuakeConnectRequest()));
    const std::optional<Received> request = Server.Receive();
    ASSERT_TRUE(request);
    LoopbackPeer gamePort;
    ASSERT_TRUE(Server.SendTo(request->From, NetQuakeAcceptReply(gamePort.Port())));
    const std::optional<Received> accept = Client.Receive();
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->From, AtRelay(ListenPort));
    const uint16_t accepted = AcceptedPort(accept->Data);
    ASSERT_NE(accepted, 0);

    const Datagram game = TextDatagram("game");
    ASSERT_TRUE(Client.SendTo(AtRelay(accepted), game));
    const std::optional<Received> atServer = gamePort.Receive();
    ASSERT_TRUE(atServer);
    ASSERT_TRUE(gamePort.SendTo(atServer->From, game));
    const std::optional<Received> atClient = Client.Receive();
    ASSERT_TRUE(atClient);
    EXPECT_EQ(atClient->From, AtRelay(accepted)) << "the accepted port answers from another address";
    EXPECT_EQ(atClient->Data, game);
    EXPECT_TRUE(Server.NothingWithin(std::chrono::milliseconds(200))) << "the request to 127.0.0.1 was relayed";
}

TEST(ListenAddressesStartTest, AnAddressOfNoInterfaceIsNamedAndNothingListens) {
    // A system that binds any address to every address listens anyway.
    if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
    RecordingWindow window;
    FailingFactory factory;
    EngineSettings settings;
    settings.QwChildPort = 0;
    settings.ListenAddresses = {MakeIpv4Address({192, 0, 2, 77}, 0)};
    RelayEngine engine(window, settings, factory);
    EXPECT_EQ(engine.StartListener(FamilyIpv4, 0), 0);
    EXPECT_TRUE(window.HasLine("Can\"t bind socket")) << ::testing::PrintToString(window.Lines());
    EXPECT_TRUE(window.HasLine("ListenAddresses: can't listen at 192.0.2.77 Port 0 : not an address of this machine, "
                               "or the port is taken"))
        << ::testing::PrintToString(window.Lines());
    engine.Shutdown();
}

}  // namespace
}  // namespace relvane::testing
