// What strangers may cost a listener, on real sockets: queries over their
// budget, the log lines they cause, new flows of a relay loop, and a target
// that cannot be sent to. Other hosts and networks are other addresses of
// the loopback range.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NetQuakeDatagrams.h"
#include "QuakeWorldWire.h"
#include "RelayFixture.h"

namespace relvane::testing {
namespace {

using namespace std::chrono_literals;

const Datagram ServerInfoRequest = Bytes({0x80, 0, 0, 12, 2, 'Q', 'U', 'A', 'K', 'E', 0, 3});
const Datagram UnknownCommand = Bytes({0x80, 0, 0, 5, 5});

Datagram ServerInfoReply() {
    Datagram reply = Bytes({0x80, 0, 0, 0, 0x83});
    for (const std::string field : {"192.0.2.9:26000", "Stranger", "e1m1"}) {
        reply.insert(reply.end(), field.begin(), field.end());
        reply.push_back(0);
    }
    reply.insert(reply.end(), {1, 8, 3});
    reply[3] = static_cast<uint8_t>(reply.size());
    return reply;
}

size_t CountStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// The sum of the counts in count lines that match pattern, whose first
// group is the count.
uint64_t SumOfCounts(const std::vector<std::string>& lines, const std::regex& pattern) {
    uint64_t sum = 0;
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, pattern)) sum += std::stoull(match[1].str());
    }
    return sum;
}

// The game server answers what reaches it, so that answered queries are seen.
class QueryBudgetRelayTest : public RelayFixture {
protected:
    // The ceiling of lines from every host together (100) stays out of the
    // way: 40 hosts' requests and answers reach it, and whether a drop's
    // line came before it or after would decide whether the line is there.
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        settings.StrangerLog.LinesInAll = 10'000;
        return settings;
    }
    void SetUp() override {
        if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
        RelayFixture::SetUp();
    }

    // Sends count server-information requests from each peer, then waits
    // until the listener has decided on every one: forwarded or dropped.
    // Returns how many reached the server, and answers each.
    int Flood(std::vector<LoopbackPeer*> peers, int count) {
        const uint64_t droppedBefore = Counters().QueriesDropped.load();
        for (int i = 0; i < count; ++i)
            for (LoopbackPeer* peer : peers) EXPECT_TRUE(peer->SendTo(ListenPort, ServerInfoRequest));
        const uint64_t sent = static_cast<uint64_t>(count) * peers.size();
        int forwarded = 0;
        const bool decided = Eventually([&] {
            while (const std::optional<Received> query = Server.Receive(0ms)) {
                ++forwarded;
                Server.SendTo(query->From, ServerInfoReply());
            }
            return Counters().QueriesDropped.load() - droppedBefore + forwarded >= sent;
        });
        EXPECT_TRUE(decided);
        return forwarded;
    }

    // A query from peer is forwarded and its answer comes back.
    bool Answered(LoopbackPeer& peer) {
        if (!peer.SendTo(ListenPort, ServerInfoRequest)) return false;
        const std::optional<Received> query = Server.Receive();
        if (!query || !Server.SendTo(query->From, ServerInfoReply())) return false;
        const std::optional<Received> answer = peer.Receive();
        return answer && answer->Data.size() > 4 && answer->Data[4] == 0x83;
    }
};

TEST_F(QueryBudgetRelayTest, QueriesFromOneSourceBeyondItsBudgetAreDroppedWhileABrowserElsewhereIsAnswered) {
    LoopbackPeer browser({127, 0, 1, 1});
    const auto start = std::chrono::steady_clock::now();
    const int forwarded = Flood({&Client}, 200);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Its burst, and its rate for as long as the flood took.
    EXPECT_GE(forwarded, 32);
    EXPECT_LE(forwarded, 32 + static_cast<int>(2 * seconds) + 1);
    EXPECT_EQ(Counters().QueriesDropped.load(), uint64_t(200 - forwarded));
    const std::vector<std::string> lines = TrafficLines();
    EXPECT_EQ(CountStarting(lines, "Queries from 127.0.0.1 dropped: over the query budget of this address"), 1u);
    // Its requests and their replies: a few lines, not one for each.
    EXPECT_LE(CountStarting(lines, "Server Info Request from 127.0.0.1") +
                  CountStarting(lines, "Server Info Reply from 127.0.0.1"),
              8u);
    EXPECT_TRUE(Answered(browser));
}

TEST_F(QueryBudgetRelayTest, QueriesFromManySourcesOfOneNetworkShareItsBudget) {
    std::vector<std::unique_ptr<LoopbackPeer>> network;
    std::vector<LoopbackPeer*> peers;
    for (uint8_t host = 1; host <= 40; ++host) {
        network.push_back(std::make_unique<LoopbackPeer>(Ipv4Bytes{127, 0, 2, host}));
        peers.push_back(network.back().get());
    }
    LoopbackPeer browser({127, 0, 1, 1});
    const auto start = std::chrono::steady_clock::now();
    const int forwarded = Flood(peers, 5);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(forwarded, 64);
    EXPECT_LE(forwarded, 64 + static_cast<int>(4 * seconds) + 1);
    EXPECT_EQ(Counters().QueriesDropped.load(), uint64_t(200 - forwarded));
    EXPECT_TRUE(Answered(browser));
    const std::vector<std::string> lines = TrafficLines();
    const std::regex networkSpent(
        R"(Queries from 127\.0\.2\.\d+ dropped: over the query budget of its network 127\.0\.2\.0/24 .*)");
    EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return std::regex_match(line, networkSpent); }),
              1)
        << ::testing::PrintToString(lines);
}

TEST_F(QueryBudgetRelayTest, SixteenClientsBehindOneAddressBrowseAndJoinAtOnce) {
    std::vector<std::unique_ptr<LoopbackPeer>> party;
    for (int i = 0; i < 16; ++i) party.push_back(std::make_unique<LoopbackPeer>());
    for (auto& player : party) ASSERT_TRUE(player->SendTo(ListenPort, ServerInfoRequest));
    for (int i = 0; i < 16; ++i) {
        const std::optional<Received> query = Server.Receive();
        ASSERT_TRUE(query) << "query " << i << " was not forwarded";
        ASSERT_TRUE(Server.SendTo(query->From, ServerInfoReply()));
    }
    for (auto& player : party) ASSERT_TRUE(player->Receive()) << "a player got no answer";
    for (auto& player : party) ASSERT_TRUE(player->SendTo(ListenPort, NetQuakeConnectRequest()));
    std::vector<std::unique_ptr<LoopbackPeer>> gameSockets;
    for (int i = 0; i < 16; ++i) {
        const std::optional<Received> request = Server.Receive();
        ASSERT_TRUE(request) << "connection request " << i << " was not forwarded";
        gameSockets.push_back(std::make_unique<LoopbackPeer>());
        ASSERT_TRUE(Server.SendTo(request->From, NetQuakeAcceptReply(gameSockets.back()->Port())));
    }
    for (auto& player : party) {
        const std::optional<Received> accept = player->Receive();
        ASSERT_TRUE(accept);
        EXPECT_NE(AcceptedPort(accept->Data), 0);
    }
    EXPECT_TRUE(Eventually([this] { return Counters().Connections.load() == 16; }));
    EXPECT_EQ(Counters().QueriesDropped.load(), 0u);
}

// Count lines come every 2 s here, so that a test sees them.
class StrangerLogRelayTest : public RelayFixture {
protected:
    const std::regex CountLine{R"(Log lines caused by .+ held back in the last 2 s: (\d+) \(.*)"};

    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        settings.LimitReportInterval = 2s;
        settings.BufferSize = 1024;
        // Remote control from this machine only, and not from 127.0.3.0/24.
        settings.RemoteAllow = RemoteAllowList::Parse("127.0.0.1", {});
        return settings;
    }

    // The datagrams that each make one line: a request, an unknown command,
    // a refused remote-control set, an oversized datagram.
    static Datagram Kind(int i) {
        switch (i % 4) {
            case 0: return Connectionless("ping");
            case 1: return UnknownCommand;
            case 2: return Bytes({0xA0, 0, 0x0B, 0, 1, 10, 0, 0, 7, 0x90, 0x65});
            default: return Datagram(2000, 0x42);
        }
    }

    // Lines the datagrams have caused so far: written, or held back.
    uint64_t LinesCaused() {
        const std::vector<std::string> lines = TrafficLines();
        return lines.size() - CountStarting(lines, "Log lines caused by ") + Counters().LogLinesHeldBack.load();
    }

    // Sends each datagram from its peer, a few at a time, each few once the
    // listener has taken the last: a flood faster than that would be cut by
    // the kernel's queue, and the test would not know how many arrived.
    void Send(const std::vector<std::pair<LoopbackPeer*, Datagram>>& datagrams) {
        uint64_t sent = 0;
        for (const auto& [peer, datagram] : datagrams) {
            ASSERT_TRUE(peer->SendTo(ListenPort, datagram));
            if (++sent % 10 != 0 && sent != datagrams.size()) continue;
            ASSERT_TRUE(Eventually([&] { return LinesCaused() >= sent; })) << sent << " sent";
        }
    }

    // Waits until every line the datagrams caused is either in the log or
    // counted in a count line; returns the lines written meanwhile.
    std::vector<std::string> SettledLines(uint64_t caused) {
        std::vector<std::string> lines;
        EXPECT_TRUE(Eventually(
            [&] {
                lines = TrafficLines();
                const uint64_t own = lines.size() - CountStarting(lines, "Log lines caused by ");
                return own + SumOfCounts(lines, CountLine) >= caused;
            },
            20s));
        // Nothing more: every line was either written or counted once.
        const uint64_t own = lines.size() - CountStarting(lines, "Log lines caused by ");
        EXPECT_EQ(own + SumOfCounts(lines, CountLine), caused);
        return lines;
    }
};

TEST_F(StrangerLogRelayTest, OneStrangersLinesStayWithinItsLimitAndTheCountsAddUp) {
    if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
    LoopbackPeer stranger({127, 0, 3, 1});
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<LoopbackPeer*, Datagram>> datagrams;
    for (int i = 0; i < 400; ++i) datagrams.emplace_back(&stranger, Kind(i));
    Send(datagrams);
    const std::vector<std::string> lines = SettledLines(400);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t countLines = CountStarting(lines, "Log lines caused by ");
    // 8 a source every 2 s, less one for each count line.
    EXPECT_LE(lines.size() - countLines, 8 * (static_cast<size_t>(seconds / 2) + 1));
    EXPECT_GE(countLines, 1u);
    EXPECT_EQ(CountStarting(lines, "Log lines caused by strangers"), 0u);  // one source stays under the ceiling
    EXPECT_EQ(Counters().LogLinesHeldBack.load(), SumOfCounts(lines, CountLine));
}

TEST_F(StrangerLogRelayTest, ManyStrangersTogetherStayUnderTheCeiling) {
    if (const std::optional<std::string> why = WhySourceAddressesCannotBeTold()) GTEST_SKIP() << *why;
    std::vector<std::unique_ptr<LoopbackPeer>> strangers;
    for (uint8_t host = 1; host <= 60; ++host) strangers.push_back(std::make_unique<LoopbackPeer>(Ipv4Bytes{127, 0, 3, host}));
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<LoopbackPeer*, Datagram>> datagrams;
    for (int i = 0; i < 5; ++i)
        for (auto& stranger : strangers) datagrams.emplace_back(stranger.get(), Kind(i));
    Send(datagrams);
    const std::vector<std::string> lines = SettledLines(300);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t countLines = CountStarting(lines, "Log lines caused by ");
    EXPECT_LE(lines.size() - countLines, 100 * (static_cast<size_t>(seconds / 2) + 1));
    EXPECT_GE(CountStarting(lines, "Log lines caused by strangers held back in the last 2 s: "), 1u);
    EXPECT_EQ(Counters().LogLinesHeldBack.load(), SumOfCounts(lines, CountLine));
}

// A target the system refuses to send to: 255.255.255.255, without
// broadcast. The window and the settings refuse it as a target; the test's
// window does not, so it stands here for any target whose sends all fail.
class UnreachableTargetTest : public RelayFixture {};

TEST_F(UnreachableTargetTest, SeventyTwoDatagramsASecondForThreeSecondsGiveAtMostTwoLines) {
    Window.SetTarget("255.255.255.255", "26000");
    for (int i = 0; i < 216; ++i) {
        ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0x01, static_cast<int>(i & 0xFF)})));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / 72));  // a player's pace
    }
    ASSERT_TRUE(Eventually([this] { return Counters().FailedSends.load() == 216; }));
    const std::vector<std::string> lines = TrafficLines();
    EXPECT_LE(CountStarting(lines, "Server Send Error"), 2u);
    ASSERT_EQ(CountStarting(lines, "Server Send Error to 255.255.255.255 Port 26000 : "), 1u);
}

// Two relays that target each other pass one datagram back and forth, each
// hop a new flow on the other, until one's new-flow budget is spent.
class RelayLoopTest : public RelayFixture {
protected:
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        settings.NewFlows = {4, 16};
        return settings;
    }
};

TEST_F(RelayLoopTest, ADatagramStopsCirclingOnceTheNewFlowBudgetIsSpent) {
    RecordingWindow otherWindow;
    EngineSettings otherSettings = Settings();
    otherSettings.QwChildPort = FreeUdpPort();
    RelayEngine other(otherWindow, otherSettings);
    const uint16_t otherPort = other.StartListener(FamilyIpv4, 0);
    ASSERT_NE(otherPort, 0);
    Window.SetTarget("127.0.0.1", std::to_string(otherPort));
    otherWindow.SetTarget("127.0.0.1", std::to_string(ListenPort));

    ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0x01, 0x02, 0x03})));
    ASSERT_TRUE(Eventually([&] {
        return Counters().NewFlowsRefused.load() + other.Counters().NewFlowsRefused.load() >= 1;
    }));
    const int32_t hops = Counters().ClientPackets.load() + other.Counters().ClientPackets.load();
    EXPECT_GE(hops, 16);
    // Stopped: nothing more arrives at either relay.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Counters().ClientPackets.load() + other.Counters().ClientPackets.load(), hops);
    const bool logged = Window.WaitForLine("New flows from 127.0.0.1 refused: more than 16 at once or 4 a second", 1s) ||
                        otherWindow.WaitForLine("New flows from 127.0.0.1 refused: more than 16 at once or 4 a second", 1s);
    EXPECT_TRUE(logged);
    other.Shutdown();
}

}  // namespace
}  // namespace relvane::testing
