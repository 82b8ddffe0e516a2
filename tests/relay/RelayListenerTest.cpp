// A listener: through an engine, its forwarding, counters, target
// resolution and failures; alone on a loop, its set-up and its life there.

#include <gtest/gtest.h>

#include "LoopContext.h"
#include "RelayFixture.h"
#include "endpoint/RelayListener.h"
#include "ipx/NoPlatformIpxNote.h"

namespace relvane::testing {
namespace {

using RelayListenerTest = RelayFixture;

// One request and one reply make a round trip. Each direction adds one to its own counter. The
// resolved server name is recorded once in the window's history.
TEST_F(RelayListenerTest, ForwardsBothWaysAndCountsEachSide) {
    const Datagram request = Bytes({0x01, 0x02, 0x03});
    const std::optional<Received> atServer = RelayToServer(request);
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->Data, request);
    // The listener sends to the server from a socket other than the one clients reach, so the
    // server sees a different source port.
    EXPECT_NE(atServer->From.Port(), ListenPort);  // sent from the listener's server side

    const Datagram reply = Bytes({0x09, 0x08});
    ASSERT_TRUE(Server.SendTo(atServer->From, reply));
    const std::optional<Received> atClient = Client.Receive();
    ASSERT_TRUE(atClient);
    EXPECT_EQ(atClient->Data, reply);
    // The reply reaches the client from the listening port, so the client sees one peer for both
    // directions.
    EXPECT_EQ(atClient->From.Port(), ListenPort);
    EXPECT_EQ(Counters().ClientPackets.load(), 1);
    EXPECT_EQ(Counters().ServerPackets.load(), 1);
    EXPECT_EQ(Window.History(), std::vector<std::string>{"127.0.0.1"});
}

TEST_F(RelayListenerTest, TargetChangeAppliesFromTheNextDatagram) {
    ASSERT_TRUE(RelayToServer(Bytes({0x01})));
    LoopbackPeer otherServer;
    // The port text is padded with spaces on both sides, so it is trimmed before conversion. The
    // target is read again for each datagram.
    Window.SetTarget("127.0.0.1", "  " + std::to_string(otherServer.Port()) + " ");
    // Sending with SendTo rather than RelayToServer means the fixture's own server is not waited
    // on. Only the new target should get this datagram.
    ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0x02})));
    const std::optional<Received> atOther = otherServer.Receive();
    ASSERT_TRUE(atOther);
    EXPECT_EQ(atOther->Data, Bytes({0x02}));
}

TEST_F(RelayListenerTest, UnresolvableServerNameIsLoggedAtMostOnceASecondAndStillEntersHistory) {
    // ".invalid" names never resolve, so every datagram in this test fails resolution.
    Window.SetTarget("no-such-host.invalid", std::to_string(Server.Port()));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0x01})));
    // Wait for the first failure line before the flood, so at least one line exists and the rate
    // window has started.
    ASSERT_TRUE(Window.WaitForLine("Can't resolve Servername"));
    for (uint8_t i = 0; i < 20; ++i) ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({i})));
    // 1 + 20 = 21: datagrams that cannot be forwarded are still counted as client packets.
    ASSERT_TRUE(Eventually([&] { return Counters().ClientPackets.load() == 21; }));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const std::vector<std::string> lines = TrafficLines();
    EXPECT_GE(lines.size(), 1u);
    // At most one line per second, counted in whole seconds. For example, 1.7 s elapsed truncates
    // to 1, which allows at most 2 lines.
    EXPECT_LE(lines.size(), static_cast<size_t>(seconds.count()) + 1);
    for (const std::string& line : lines) EXPECT_EQ(line, "Can't resolve Servername");
    // A name that never resolved is recorded in the history only once, though 21 datagrams used
    // it.
    EXPECT_EQ(Window.History(), std::vector<std::string>{"no-such-host.invalid"});
    // Nothing reaches the server, because no address was resolved.
    EXPECT_TRUE(Server.NothingWithin(std::chrono::milliseconds(200)));
}

TEST_F(RelayListenerTest, OversizedDatagramIsDroppedWholeAndNotCounted) {
    // A 9000-byte datagram is treated as oversized: it is logged as a receive error and is neither
    // counted nor forwarded in part.
    ASSERT_TRUE(Client.SendTo(ListenPort, Datagram(9000, 0x33)));
    ASSERT_TRUE(Window.WaitForLine("Client Receive Error"));
    EXPECT_EQ(Counters().ClientPackets.load(), 0);
    // The small datagram that follows arrives alone and intact, so the oversized one was dropped
    // whole, not cut.
    const std::optional<Received> next = RelayToServer(Bytes({0x05}));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Data, Bytes({0x05}));  // the oversized one never reached the server

    // The same rule holds on the server side, for a reply sent back to the listener's
    // server-facing port.
    ASSERT_TRUE(Server.SendTo(next->From, Datagram(9000, 0x44)));
    ASSERT_TRUE(Window.WaitForLine("Server Receive Error"));
    EXPECT_EQ(Counters().ServerPackets.load(), 0);
}

TEST_F(RelayListenerTest, EmptyDatagramIsForwardedAsEmpty) {
    // A zero-length datagram is forwarded as zero-length, not taken as an error, and no line is
    // written.
    const std::optional<Received> atServer = RelayToServer({});
    ASSERT_TRUE(atServer);
    EXPECT_TRUE(atServer->Data.empty());
    EXPECT_TRUE(TrafficLines().empty());
}

TEST_F(RelayListenerTest, ListeningPortTakenLogsCantBindAndTheListenerNeverRelays) {
    // The fixture's listener already holds ListenPort. A second bind fails, StartListener returns
    // 0, and the running listener keeps relaying.
    EXPECT_EQ(Engine->StartListener(FamilyIpv4, ListenPort), 0);
    EXPECT_TRUE(Window.WaitForLine("Can\"t bind socket"));
    EXPECT_TRUE(RelayToServer(Bytes({0x07})));  // the first listener goes on
}

TEST_F(RelayListenerTest, IpxListenerFailsWithSetsockoptErrorAndIpv4ListenerIsUnaffected) {
    // An IPX listener fails at setsockopt on this platform. It writes two lines, the error and
    // then the note, and shows no error box.
    EXPECT_EQ(Engine->StartListener(FamilyIpx, 26000), 0);
    const std::vector<std::string> lines = Window.Lines();
    // Indexing from the end keeps earlier start-up lines from affecting which lines are checked.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Setsockopt Error");
    EXPECT_EQ(lines.back(), NoPlatformIpxNote);  // what it means, and what to do
    EXPECT_TRUE(RelayToServer(Bytes({0x07})));
    EXPECT_TRUE(Window.ErrorBoxes().empty());
}

TEST_F(RelayListenerTest, ListenerSetUpLogsItsAddressAndEndingAtZeroConnectionsResetsCounters) {
    const std::string initLine = Window.Lines().at(0);
    EXPECT_EQ(initLine.rfind("TCP/IP initialized  : ", 0), 0u);
    // Everything after the last ':' of the first line must be the port number itself.
    EXPECT_EQ(initLine.substr(initLine.rfind(':') + 1), std::to_string(ListenPort)) << initLine;
    ASSERT_TRUE(RelayToServer(Bytes({0x01})));
    EXPECT_EQ(Counters().ClientPackets.load(), 1);
    // Shutdown stops every endpoint. When the count reaches zero, the shared counters are reset,
    // so the earlier 1 becomes 0.
    Engine->Shutdown();
    EXPECT_EQ(Engine->RunningEndpoints(), 0);
    EXPECT_EQ(Counters().ClientPackets.load(), 0);
}

// --- Alone on a loop ---------------------------------------------------------------------

class RelayListenerAloneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ASSERT in SetUp ends the test before any listener is made if the loop is not serving.
        ASSERT_TRUE(Loops.Serving());
        Loops.Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));
    }
    std::shared_ptr<RelayListener> Make() {
        // Port 0 lets the system choose a free port, which ClientLocalAddress then reports.
        return RelayListener::Create(Loops.Context(), Loops.Loop(), FamilyIpv4, 0);
    }

    LoopContext Loops;
    LoopbackPeer Server;
    LoopbackPeer Client;
};

TEST_F(RelayListenerAloneTest, ItsSetUpNamesItsPortAndOnceStartedItsLoopKeepsItAndItRelays) {
    std::shared_ptr<RelayListener> listener = Make();
    ASSERT_TRUE(listener->CanServe());
    const std::optional<SocketAddress> local = listener->ClientLocalAddress();
    ASSERT_TRUE(local);
    ASSERT_NE(local->Port(), 0);
    ASSERT_FALSE(Loops.Window.Lines().empty());
    EXPECT_TRUE(Loops.Window.Lines()[0].starts_with("TCP/IP initialized  : "));
    EXPECT_TRUE(Loops.Window.Lines()[0].ends_with(":" + std::to_string(local->Port())));
    listener->Start();
    // After Start, the loop keeps its own reference. Dropping this one must not stop relaying,
    // which KeptCount of 1 confirms below.
    listener.reset();  // the loop holds it now
    ASSERT_TRUE(Client.SendTo(local->Port(), Bytes({0x01})));
    const std::optional<Received> atServer = Server.Receive();
    ASSERT_TRUE(atServer);
    ASSERT_TRUE(Server.SendTo(atServer->From, Bytes({0x02})));
    const std::optional<Received> atClient = Client.Receive();
    ASSERT_TRUE(atClient);
    EXPECT_EQ(atClient->From.Port(), local->Port());
    EXPECT_EQ(Loops.Loop().KeptCount(), 1);
}

TEST_F(RelayListenerAloneTest, WithoutAListeningSocketItSaysSoAndNeverServes) {
    // Only the first client-side socket creation fails, so the listener never gets a listening
    // socket.
    Loops.Factory.FailSockets(SocketRole::ListenerClient, 1);
    std::shared_ptr<RelayListener> listener = Make();
    EXPECT_FALSE(listener->CanServe());
    EXPECT_FALSE(listener->ClientLocalAddress());
    ASSERT_EQ(Loops.Window.ErrorBoxes().size(), 1u);
    // A failed socket shows one error box and one bind line, and does nothing more.
    EXPECT_TRUE(Loops.Window.ErrorBoxes()[0].starts_with("Error : Can't create socket WSAError : "));
    EXPECT_EQ(Loops.Window.Lines(), std::vector<std::string>{"Can\"t bind socket"});
    listener->Start();
    // Running an empty task on the loop waits until Start's work has been handled there. Only then
    // can KeptCount be checked: a listener that cannot serve is not kept.
    ASSERT_TRUE(Loops.OnLoop([] {}));
    EXPECT_EQ(Loops.Loop().KeptCount(), 0);
}

}  // namespace
}  // namespace relvane::testing
