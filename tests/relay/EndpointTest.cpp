// The relay endpoint's forwarding, counters, target resolution and failures.

#include <gtest/gtest.h>

#include "DescriptorLimit.h"
#include "RelayFixture.h"
#include "ipx/NoPlatformIpxNote.h"

namespace relvane::testing {
namespace {

using EndpointTest = RelayFixture;

// A full round trip, one datagram each way, so afterwards each direction's counter reads exactly
// 1. The reply must reach the client from ListenPort, the port the client sent to.
TEST_F(EndpointTest, ForwardsBothWaysAndCountsEachSide) {
    const Datagram request = Bytes({0x01, 0x02, 0x03});
    const std::optional<Received> atServer = RelayToServer(request);
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->Data, request);
    EXPECT_NE(atServer->From.Port(), ListenPort);  // sent from the listener's server side

    const Datagram reply = Bytes({0x09, 0x08});
    ASSERT_TRUE(Server.SendTo(atServer->From, reply));
    const std::optional<Received> atClient = Client.Receive();
    ASSERT_TRUE(atClient);
    EXPECT_EQ(atClient->Data, reply);
    EXPECT_EQ(atClient->From.Port(), ListenPort);
    EXPECT_EQ(Counters().ClientPackets.load(), 1);
    EXPECT_EQ(Counters().ServerPackets.load(), 1);
    // History holds the target host once, in the form it was entered, after one forwarded
    // datagram.
    EXPECT_EQ(Window.History(), std::vector<std::string>{"127.0.0.1"});
}

TEST_F(EndpointTest, TargetChangeAppliesFromTheNextDatagram) {
    ASSERT_TRUE(RelayToServer(Bytes({0x01})));
    LoopbackPeer otherServer;
    // The port string has spaces around it, so the endpoint's port parsing must tolerate them. The
    // very next datagram from the same client must reach the new server, not the one it used
    // before.
    Window.SetTarget("127.0.0.1", "  " + std::to_string(otherServer.Port()) + " ");
    ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0x02})));
    const std::optional<Received> atOther = otherServer.Receive();
    ASSERT_TRUE(atOther);
    EXPECT_EQ(atOther->Data, Bytes({0x02}));
}

TEST_F(EndpointTest, UnresolvableServerNameIsLoggedAtMostOnceASecondAndStillEntersHistory) {
    Window.SetTarget("no-such-host.invalid", std::to_string(Server.Port()));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0x01})));
    ASSERT_TRUE(Window.WaitForLine("Can't resolve Servername"));
    // Twenty more datagrams follow the first. Each is counted, 21 in all, although none of them
    // can be forwarded.
    for (uint8_t i = 0; i < 20; ++i) ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({i})));
    ASSERT_TRUE(Eventually([&] { return Counters().ClientPackets.load() == 21; }));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const std::vector<std::string> lines = TrafficLines();
    EXPECT_GE(lines.size(), 1u);
    // The log is limited to one line a second plus the first. For example, a run that takes 2
    // whole seconds may log at most 3 lines.
    EXPECT_LE(lines.size(), static_cast<size_t>(seconds.count()) + 1);
    for (const std::string& line : lines) EXPECT_EQ(line, "Can't resolve Servername");
    // The name enters history once, not once per datagram, despite 21 attempts to use it.
    EXPECT_EQ(Window.History(), std::vector<std::string>{"no-such-host.invalid"});
    EXPECT_TRUE(Server.NothingWithin(std::chrono::milliseconds(200)));
}

TEST_F(EndpointTest, OversizedDatagramIsDroppedWholeAndNotCounted) {
    // A 9000-byte datagram is reported as a receive error rather than passed on cut short. It is
    // logged, left uncounted and never forwarded.
    ASSERT_TRUE(Client.SendTo(ListenPort, Datagram(9000, 0x33)));
    ASSERT_TRUE(Window.WaitForLine("Client Receive Error"));
    EXPECT_EQ(Counters().ClientPackets.load(), 0);
    // A small datagram right after shows the listener still serves. Its payload equals exactly
    // what was sent, so nothing of the large one came through.
    const std::optional<Received> next = RelayToServer(Bytes({0x05}));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Data, Bytes({0x05}));  // the oversized one never reached the server

    // The same check on the server side, sent to the address the relay used toward the server.
    ASSERT_TRUE(Server.SendTo(next->From, Datagram(9000, 0x44)));
    ASSERT_TRUE(Window.WaitForLine("Server Receive Error"));
    EXPECT_EQ(Counters().ServerPackets.load(), 0);
}

TEST_F(EndpointTest, EmptyDatagramIsForwardedAsEmpty) {
    // A zero-length datagram counts as a datagram: it reaches the server with no payload and logs
    // nothing.
    const std::optional<Received> atServer = RelayToServer({});
    ASSERT_TRUE(atServer);
    EXPECT_TRUE(atServer->Data.empty());
    EXPECT_TRUE(TrafficLines().empty());
}

TEST_F(EndpointTest, ListeningPortTakenLogsCantBindAndTheListenerNeverRelays) {
    // Here a second listener on the port the fixture's listener already holds returns 0, and the
    // first listener keeps working.
    EXPECT_EQ(Engine->StartListener(FamilyIpv4, ListenPort), 0);
    EXPECT_TRUE(Window.WaitForLine("Can\"t bind socket"));
    EXPECT_TRUE(RelayToServer(Bytes({0x07})));  // the first listener goes on
}

TEST_F(EndpointTest, IpxListenerFailsWithSetsockoptErrorAndIpv4ListenerIsUnaffected) {
    // Without IPX on this platform, the listener fails when it sets socket options. It logs that
    // error and then a note, shows no error box, and the IPv4 listener still relays.
    EXPECT_EQ(Engine->StartListener(FamilyIpx, 26000), 0);
    const std::vector<std::string> lines = Window.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Setsockopt Error");
    EXPECT_EQ(lines.back(), NoPlatformIpxNote);  // what it means, and what to do
    EXPECT_TRUE(RelayToServer(Bytes({0x07})));
    EXPECT_TRUE(Window.ErrorBoxes().empty());
}

TEST_F(EndpointTest, ListenerSetUpLogsItsAddressAndEndingAtZeroConnectionsResetsCounters) {
    const std::string initLine = Window.Lines().at(0);
    EXPECT_EQ(initLine.rfind("TCP/IP initialized  : ", 0), 0u);
    // The port is taken after the last colon, so an address that itself contains colons still
    // compares correctly.
    EXPECT_EQ(initLine.substr(initLine.rfind(':') + 1), std::to_string(ListenPort)) << initLine;
    ASSERT_TRUE(RelayToServer(Bytes({0x01})));
    EXPECT_EQ(Counters().ClientPackets.load(), 1);
    // Shutdown ends every endpoint, and once connections reach zero the counters go back to 0.
    Engine->Shutdown();
    EXPECT_EQ(Engine->RunningEndpoints(), 0);
    EXPECT_EQ(Counters().ClientPackets.load(), 0);
}

TEST(RelayEngineStartTest, WithoutAWakeUpDescriptorNothingStartsAndTheErrorIsShown) {
    // Endpoints that could never be woken would make the program's end hang.
    RecordingWindow window;
    FailingFactory factory;
    // The first wake-up descriptor the factory is asked for fails. The engine then refuses every
    // listener and shows exactly one error box whose text starts with the reason.
    factory.FailWakeSignals(1);
    RelayEngine engine(window, EngineSettings(), factory);
    EXPECT_FALSE(engine.CanStart());
    EXPECT_EQ(engine.StartListener(FamilyIpv4, 0), 0);
    EXPECT_EQ(engine.RunningEndpoints(), 0);
    ASSERT_EQ(window.ErrorBoxes().size(), 1u);
    EXPECT_EQ(window.ErrorBoxes()[0].rfind("Error : Can't create wake-up descriptor", 0), 0u) << window.ErrorBoxes()[0];
    engine.Shutdown();  // returns: there is nothing to wait for
}

TEST(RelayEngineStartTest, MaxConnectionsIsLoweredToWhatTheDescriptorsCanHold) {
    // When RaiseDescriptorLimit returns false, the test is skipped rather than failed.
    if (!RaiseDescriptorLimit()) GTEST_SKIP() << "this system has no descriptor limit (Windows): nothing lowers MaxConnections";
    RecordingWindow window;
    EngineSettings settings;
    settings.MaxConnections = 2'000'000'000;  // no process may hold 4e9 descriptors
    RelayEngine engine(window, settings);
    EXPECT_LT(engine.ConnectionLimit(), settings.MaxConnections);
    EXPECT_GT(engine.ConnectionLimit(), 0);
    ASSERT_EQ(window.Lines().size(), 1u);
    EXPECT_EQ(window.Lines()[0].rfind("MaxConnections lowered to " + std::to_string(engine.ConnectionLimit()), 0), 0u)
        << window.Lines()[0];
    // An IPX connection behind the hub holds three descriptors, not two.
    RecordingWindow withHubWindow;
    EngineSettings withHub = settings;
    withHub.IpxHub = IpxHubSettings{};
    RelayEngine hubEngine(withHubWindow, withHub);
    EXPECT_LT(hubEngine.ConnectionLimit(), engine.ConnectionLimit());
    // Two descriptors per plain connection against three behind the hub give roughly two thirds of
    // the plain limit. For example, a plain limit of 1000 gives 666: 1998 ≤ 2001 and 2001 ≥ 2000.
    EXPECT_LE(int64_t{hubEngine.ConnectionLimit()} * 3, int64_t{engine.ConnectionLimit()} * 2 + 1);
    EXPECT_GE(int64_t{hubEngine.ConnectionLimit()} * 3 + 3, int64_t{engine.ConnectionLimit()} * 2);
    // The default fits: nothing to say.
    RecordingWindow quiet;
    RelayEngine usual(quiet, EngineSettings());
    // At the default setting the limit stays 512 and nothing is logged.
    EXPECT_EQ(usual.ConnectionLimit(), 512);
    EXPECT_TRUE(quiet.Lines().empty());
}

}  // namespace
}  // namespace relvane::testing
