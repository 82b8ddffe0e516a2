// The relay's remote-control service, through a real listener.

#include <gtest/gtest.h>

#include "RelayFixture.h"

namespace relvane::testing {
namespace {

// Each test gets a fresh fixture whose listener forwards to Server and serves remote control on
// ListenPort.
class RemoteControlTest : public RelayFixture {
protected:
    // Sends a request to the listening port and returns the reply.
    std::optional<Received> Ask(const Datagram& request) {
        // A failed send gives nullopt at once, so callers need not wait for a reply that cannot
        // come.
        if (!Client.SendTo(ListenPort, request)) return std::nullopt;
        return Client.Receive();
    }
};

TEST_F(RemoteControlTest, QueryAnswersTheWindowsTargetFromTheListeningPort) {
    Window.SetTarget("10.0.0.5", "26001");
    // An 11-byte request whose fifth byte is 0 asks for the current target. Its address and port
    // bytes are ignored.
    const std::optional<Received> reply = Ask(Bytes({0xA0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Data, Bytes({0xA0, 0, 0x0B, 0, 0, 10, 0, 0, 5, 0x91, 0x65}));
    EXPECT_EQ(reply->From.Port(), ListenPort);
    EXPECT_EQ(TrafficLines(), std::vector<std::string>{"Remote Control Query"});
    // A served request is still counted as one client packet, though nothing is forwarded.
    EXPECT_EQ(Counters().ClientPackets.load(), 1);
    EXPECT_TRUE(Window.History().empty());  // no target was resolved
}

struct QueryCase {
    std::string Name;
    std::string ServerText;
    std::string PortText;
    // Four address bytes, then the port low byte first.
    Datagram ExpectedTarget;  // bytes 5 to 10 of the reply
};

class RemoteQueryTest : public RemoteControlTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(RemoteQueryTest, AnswersWithTheFieldsAsConverted) {
    Window.SetTarget(GetParam().ServerText, GetParam().PortText);
    const std::optional<Received> reply = Ask(Bytes({0xA0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(reply);
    // The length is checked first, so the slice from byte 5 stays in range.
    ASSERT_EQ(reply->Data.size(), 11u);
    EXPECT_EQ(Datagram(reply->Data.begin() + 5, reply->Data.end()), GetParam().ExpectedTarget);
}

// A name rather than a dotted address gives 255.255.255.255. A blank port gives 26000 (0x6590).
// 70000 keeps only its low 16 bits: 70000 − 65536 = 4464 = 0x1170, sent as 0x70, 0x11.
INSTANTIATE_TEST_SUITE_P(Cases, RemoteQueryTest,
                         ::testing::Values(QueryCase{"HostName", "quake.example", "26000", Bytes({255, 255, 255, 255, 0x90, 0x65})},
                                           QueryCase{"EmptyPort", "10.0.0.5", "     ", Bytes({10, 0, 0, 5, 0x90, 0x65})},
                                           QueryCase{"LargePort", "1.2.3.4", "70000", Bytes({1, 2, 3, 4, 0x70, 0x11})}),
                         [](const auto& info) { return info.param.Name; });

TEST_F(RemoteControlTest, SetWritesBothFieldsAndRepliesWithTheRequest) {
    const Datagram request = Bytes({0xA0, 0, 0x0B, 0, 1, 192, 168, 1, 20, 0x79, 0x69});
    const std::optional<Received> reply = Ask(request);
    ASSERT_TRUE(reply);
    // The reply echoes the request byte for byte, and the window's fields now hold the new text.
    EXPECT_EQ(reply->Data, request);
    EXPECT_EQ(Window.PortText(), "27001");
    EXPECT_EQ(Window.ServerText(), "192.168.1.20");
    EXPECT_EQ(TrafficLines(), std::vector<std::string>{"Remote Controle Set "});
    // A set is answered by the relay itself, and nothing is forwarded to the game server.
    EXPECT_TRUE(Server.NothingWithin(std::chrono::milliseconds(100)));  // nothing went to the game server
}

struct RefusedSetCase {
    std::string Name;
    Datagram Request;
    std::string Line;
};

class RefusedRemoteSetTest : public RemoteControlTest, public ::testing::WithParamInterface<RefusedSetCase> {};

// A target no datagram can be sent to: one line says why, the fields stay,
// and nothing is answered, so that the requester does not take it for a
// confirmation.
TEST_P(RefusedRemoteSetTest, LeavesTheTargetAndIsNotAnswered) {
    Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));
    // The set is sent without waiting, since a refused set gets no reply to wait for.
    ASSERT_TRUE(Client.SendTo(ListenPort, GetParam().Request));
    // Served in order: a reply to the set would come before the query's.
    const std::optional<Received> reply = Ask(Bytes({0xA0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(reply);
    // A reply to the set would carry 1 at byte 4. The query's reply carries 0, so 0 here shows
    // that only the query was answered.
    EXPECT_EQ(reply->Data[4], 0) << "the refused set was answered";
    EXPECT_EQ(Window.ServerText(), "127.0.0.1");
    EXPECT_EQ(Window.PortText(), std::to_string(Server.Port()));
    // The refusal line comes before the query line, matching the order the two requests were
    // served.
    EXPECT_EQ(TrafficLines(), (std::vector<std::string>{GetParam().Line, "Remote Control Query"}));
    // Game datagrams still reach the target kept.
    const std::optional<Received> atServer = RelayToServer(Bytes({0x42}));
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->Data, Bytes({0x42}));
}

// PortZero: the port bytes are 0, 0. Broadcast: all-ones address, with 0x6C, 0x6B low byte first =
// 27500, as the expected line shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRemoteSetTest,
    ::testing::Values(RefusedSetCase{"PortZero", Bytes({0xA0, 0, 0x0B, 0, 1, 10, 0, 0, 7, 0, 0}),
                                     "Remote Control Set of 10.0.0.7 Port 0 refused : port 0 is no game server's port; "
                                     "the target stays as it was and no reply is sent"},
                      RefusedSetCase{"Broadcast", Bytes({0xA0, 0, 0x0B, 0, 1, 255, 255, 255, 255, 0x6C, 0x6B}),
                                     "Remote Control Set of 255.255.255.255 Port 27500 refused : 255.255.255.255 is no "
                                     "game server's address; the target stays as it was and no reply is sent"}),
    [](const auto& info) { return info.param.Name; });

// Only a request's whole shape is served; anything else beginning with 0xA0
// is a game datagram: relayed to the server, unchanged, without a line, and
// the target stays as it was.
class RemoteControlLookAlikeTest : public RemoteControlTest, public ::testing::WithParamInterface<Datagram> {};

TEST_P(RemoteControlLookAlikeTest, IsRelayedAsGameData) {
    Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));
    const std::optional<Received> atServer = RelayToServer(GetParam());
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->Data, GetParam());
    // The << message is evaluated only on failure, so front() is called only when lines exist.
    EXPECT_TRUE(TrafficLines().empty()) << TrafficLines().front();
    EXPECT_EQ(Window.ServerText(), "127.0.0.1");
    EXPECT_EQ(Window.PortText(), std::to_string(Server.Port()));
}

// Only the full 11-byte shape with length byte 0x0B and mode 0 or 1 is served. These differ in
// mode, total length, or the length byte.
INSTANTIATE_TEST_SUITE_P(Cases, RemoteControlLookAlikeTest,
                         ::testing::Values(Bytes({0xA0, 0, 0x0B, 0, 7, 10, 0, 0, 7, 0, 0}),       // mode 7
                                           Bytes({0xA0, 0, 0x0B, 0, 1, 10, 0, 0, 7, 0, 0, 0x55}),  // 12 bytes
                                           Bytes({0xA0, 0, 0x0B, 0, 1, 10, 0, 0, 7, 0}),           // 10 bytes
                                           Bytes({0xA0, 0x00}),
                                           Bytes({0xA0, 0, 0, 0, 1, 10, 0, 0, 7, 0, 0})));  // length 0

TEST_F(RemoteControlTest, SetAppliesToTheNextGameDatagramAndItsHistory) {
    LoopbackPeer newServer;
    // The new server's port goes in low byte first, then high byte, as the request format
    // requires.
    ASSERT_TRUE(Ask(Bytes({0xA0, 0, 0x0B, 0, 1, 127, 0, 0, 1, static_cast<int>(newServer.Port() & 0xFF),
                           static_cast<int>(newServer.Port() >> 8)})));
    // A set only writes the fields; the name is resolved and recorded when the next game datagram
    // needs it.
    EXPECT_TRUE(Window.History().empty());
    ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0x42})));
    const std::optional<Received> atNew = newServer.Receive();
    ASSERT_TRUE(atNew);
    EXPECT_EQ(atNew->Data, Bytes({0x42}));
    EXPECT_EQ(Window.History(), std::vector<std::string>{"127.0.0.1"});
}

// A relay whose remote control is limited to the sources AllowText() lists.
class AllowListFixture : public RelayFixture {
protected:
    // Each derived fixture supplies the RemoteAllow text its tests run under.
    virtual std::string AllowText() const = 0;
    // This override is read when the fixture builds its relay, so the allow list is in force from
    // start-up.
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        // No own addresses are given, so only the listed entries matter for these non-blank texts.
        settings.RemoteAllow = RemoteAllowList::Parse(AllowText(), {});
        return settings;
    }
};

class GuardedRemoteControlTest : public AllowListFixture {
    std::string AllowText() const override { return " 10.9.9.9 , 127.0.0.1"; }
};

TEST_F(GuardedRemoteControlTest, ListedSourceIsServed) {
    Window.SetTarget("10.0.0.5", "26001");
    ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0xA0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0})));
    const std::optional<Received> reply = Client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Data, Bytes({0xA0, 0, 0x0B, 0, 0, 10, 0, 0, 5, 0x91, 0x65}));
}

class RefusingRemoteControlTest : public AllowListFixture {
    // The loopback client is not listed, so every request from it is refused.
    std::string AllowText() const override { return "10.9.9.9"; }
};

TEST_F(RefusingRemoteControlTest, FloodOfSetsFromAnUnlistedSourceNeverChangesTheTarget) {
    Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));
    constexpr int Floods = 100;
    for (int i = 0; i < Floods; ++i)
        ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0xA0, 0, 0x0B, 0, 1, 10, 6, 6, 6, 0x90, 0x65})));
    // A game datagram after the flood still goes to the old target.
    const std::optional<Received> atServer = RelayToServer(Bytes({0x33}));
    ASSERT_TRUE(atServer);
    EXPECT_EQ(atServer->Data, Bytes({0x33}));
    EXPECT_EQ(Window.ServerText(), "127.0.0.1");
    EXPECT_TRUE(Client.NothingWithin(std::chrono::milliseconds(100)));  // no reply to any of them
    // A refusal line names the source address and port of the client.
    const std::string refused = "Remote Control refused from 127.0.0.1 Port " + std::to_string(Client.Port());
    const std::vector<std::string> lines = TrafficLines();
    // A stranger's refusals: a few lines, the rest counted.
    const uint32_t written = StrangerLogSettings{}.LinesPerSource;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), refused), written);
    EXPECT_EQ(Counters().LogLinesHeldBack.load(), uint64_t(Floods - written));
    // No set was carried out, so no set line appears.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Remote Controle Set "), 0);
}

class RangeRemoteControlTest : public AllowListFixture {
    std::string AllowText() const override { return "10.0.0.0/8, 127.0.0.0/30"; }
};

TEST_F(RangeRemoteControlTest, ASourceInARangeIsServedAndTheStartUpSaysWhoMay) {
    // At start-up, the listed ranges are named in the order given.
    EXPECT_TRUE(Window.HasLine("Remote control allowed from 10.0.0.0/8, 127.0.0.0/30 (RemoteAllow)"));
    ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0xA0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_TRUE(Client.Receive());
}

class OutsideRangeRemoteControlTest : public AllowListFixture {
    std::string AllowText() const override { return "10.0.0.0/8"; }
};

TEST_F(OutsideRangeRemoteControlTest, ASourceOutsideTheRangeIsRefused) {
    // WaitForLine searches only lines from this index onward, so earlier start-up lines cannot
    // satisfy it.
    const size_t before = Window.LineCount();
    ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0xA0, 0, 0x0B, 0, 1, 10, 6, 6, 6, 0x90, 0x65})));
    ASSERT_TRUE(Window.WaitForLine("Remote Control refused from 127.0.0.1 Port " + std::to_string(Client.Port()),
                                   std::chrono::seconds(10), before));
    // The refused set must not have written its address into the window.
    EXPECT_NE(Window.ServerText(), "10.6.6.6");
}

// The settings file without the key: loopback may, as the relay's own
// addresses may; others may not.
class ThisMachineRemoteControlTest : public RelayFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        // A blank setting with one own IPv4 address: loopback and that address may use remote
        // control.
        settings.RemoteAllow = RemoteAllowList::Parse("", {MakeIpv4Address({192, 0, 2, 44}, 0)});
        return settings;
    }
};

TEST_F(ThisMachineRemoteControlTest, LoopbackIsServedAndTheStartUpSaysSo) {
    // ::1 is named though no IPv6 own address was given, so each family's loopback is always part
    // of the blank default.
    EXPECT_TRUE(Window.HasLine("Remote control allowed from this machine only: 127.0.0.0/8, 192.0.2.44, ::1 "
                               "(RemoteAllow names others)"));
    Window.SetTarget("10.0.0.5", "26001");
    ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0xA0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0})));
    const std::optional<Received> reply = Client.Receive();
    ASSERT_TRUE(reply);
    // Loopback is served under the blank default with the same reply as when no limit is set.
    EXPECT_EQ(reply->Data, Bytes({0xA0, 0, 0x0B, 0, 0, 10, 0, 0, 5, 0x91, 0x65}));
}

}  // namespace
}  // namespace relvane::testing
