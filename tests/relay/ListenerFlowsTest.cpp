// A listener's flows built alone on a loop, with a stand-in for the listener
// as their owner: each flow's socket and how the loop serves it, the timer
// that ends quiet flows (armed again each time it fires), the flow bound with
// each host's share, and the source address a connection request holds.

#include "endpoint/ListenerFlows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LoopContext.h"
#include "LoopbackPeer.h"
#include "RecordingEndpoint.h"
#include "RelayFixture.h"

namespace relvane::testing {
namespace {

using Clock = ListenerFlows::Clock;
using namespace std::chrono_literals;

SocketAddress ClientOf(uint8_t host, uint16_t port) { return MakeIpv4Address({192, 0, 2, host}, port); }

class ListenerFlowsTest : public ::testing::Test {
protected:
    virtual EngineSettings Settings() { return EngineSettings{}; }

    void SetUp() override {
        Loops = std::make_unique<LoopContext>(Settings(), std::vector<SocketAddress>{LoopbackAddress(0)});
        ASSERT_TRUE(Loops->Serving());
        Owner = RecordingEndpoint::Create(Loops->Context(), Loops->Loop());
        ASSERT_TRUE(Loops->OnLoop([this] {
            Flows = std::make_unique<ListenerFlows>(
                *Owner, Loops->Context(), Loops->Loop(), ClientFamily::For(FamilyIpv4),
                [this](uint64_t id) { Served.push_back(id); }, [this] { ++Sweeps; });
        }));
    }
    void TearDown() override {
        if (Loops) {
            ASSERT_TRUE(Loops->OnLoop([this] { Flows.reset(); }));
        }
    }

    // On the loop: the client's flow (made now if it has none); its id, or 0.
    uint64_t FlowFor(const SocketAddress& client, bool request = false) {
        uint64_t id = 0;
        EXPECT_TRUE(Loops->OnLoop([&] {
            const ListenerFlow* flow = Flows->FlowFor(client, Clock::now(), request, FamilyIpv4);
            id = flow ? flow->Id : 0;
        }));
        return id;
    }
    bool HasFlow(const SocketAddress& client) {
        bool has = false;
        EXPECT_TRUE(Loops->OnLoop([&] { has = Flows->Table().FindByClient(client) != nullptr; }));
        return has;
    }
    uint16_t ServerSidePort(const SocketAddress& client) {
        uint16_t port = 0;
        EXPECT_TRUE(Loops->OnLoop([&] {
            const ListenerFlow* flow = Flows->Table().FindByClient(client);
            const std::optional<SocketAddress> local = flow ? flow->ServerSocket->LocalAddress() : std::nullopt;
            port = local ? local->Port() : 0;
        }));
        return port;
    }
    std::unique_ptr<LoopContext> Loops;
    std::shared_ptr<RecordingEndpoint> Owner;
    std::unique_ptr<ListenerFlows> Flows;
    std::vector<uint64_t> Served;  // loop thread
    int Sweeps = 0;                // loop thread
};

TEST_F(ListenerFlowsTest, AClientsFlowHasASocketOfItsOwnWhichTheLoopServesByTheFlowsId) {
    const uint64_t first = FlowFor(ClientOf(1, 1000));
    const uint64_t second = FlowFor(ClientOf(1, 1001));
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, first);
    EXPECT_EQ(FlowFor(ClientOf(1, 1000)), first);  // its flow again, not a new one
    const uint16_t secondPort = ServerSidePort(ClientOf(1, 1001));
    EXPECT_NE(secondPort, ServerSidePort(ClientOf(1, 1000)));
    EXPECT_EQ(Loops->Counters.Flows.load(), 2);

    LoopbackPeer server;
    ASSERT_TRUE(server.SendTo(secondPort, Bytes({0x01})));
    EXPECT_TRUE(Eventually([&] {
        std::vector<uint64_t> served;
        Loops->OnLoop([&] { served = Served; });
        return !served.empty() && served.front() == second;
    }));
}

TEST_F(ListenerFlowsTest, TakingAFlowClosesItsSocketAndLeavesTheCount) {
    ASSERT_NE(FlowFor(ClientOf(1, 1000)), 0u);
    const uint16_t port = ServerSidePort(ClientOf(1, 1000));
    ASSERT_TRUE(Loops->OnLoop([&] {
        const ListenerFlow taken = Flows->Take(Flows->Table().FindByClient(ClientOf(1, 1000))->Id);
        EXPECT_EQ(taken.Client, ClientOf(1, 1000));
    }));
    EXPECT_FALSE(HasFlow(ClientOf(1, 1000)));
    EXPECT_EQ(Loops->Counters.Flows.load(), 0);
    // The socket went with the flow it was taken in, at the end of that block
    // (an io_uring loop lets go of a closed socket a moment later).
    EXPECT_TRUE(Eventually([&] { return LoopbackPeer::CanBind(port); }));
}

TEST_F(ListenerFlowsTest, EndingTheFlowsEndsEveryFlowAndSession) {
    ASSERT_NE(FlowFor(ClientOf(1, 1)), 0u);
    ASSERT_NE(FlowFor(ClientOf(2, 2)), 0u);
    ASSERT_TRUE(Loops->OnLoop([&] {
        ListenerFlow* flow = Flows->Table().FindByClient(ClientOf(2, 2));
        flow->Session.emplace(QuakeWorldSession{LoopbackAddress(27500), 5, nullptr});
        Flows->BecameSession(*flow);
        Flows.reset();
    }));
    EXPECT_EQ(Loops->Counters.Flows.load(), 0);
}

TEST_F(ListenerFlowsTest, AFlowWhoseSocketCannotBeHadIsNoneAndLetsGoOfItsAddress) {
    Loops->Factory.FailSockets(SocketRole::ListenerServer, 1);
    EXPECT_EQ(FlowFor(ClientOf(1, 1000), true), 0u);
    EXPECT_TRUE(Loops->Window.HasLine("Can't create socket"));
    EXPECT_FALSE(Loops->Pool.InUse(LoopbackAddress(0)));
    EXPECT_EQ(Loops->Counters.Flows.load(), 0);
    EXPECT_NE(FlowFor(ClientOf(1, 1000), true), 0u);  // the next datagram tries again
}

// --- The idle end ----------------------------------------------------------------------

class ListenerFlowsIdleTest : public ListenerFlowsTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings;
        settings.FlowIdleTimeout = 300ms;
        return settings;
    }
};

TEST_F(ListenerFlowsIdleTest, AFlowHeardFromAfterItsTimerWasArmedEndsOnceQuietWithNothingElseHappening) {
    uint16_t port = 0;
    // In one turn of the loop, so that nothing can end the flow in between:
    // the flow is made at start, which arms the timer for start + 300 ms;
    // then it is heard from at start + 150 ms, which moves its end later and
    // costs no timer work. The timer fires for the old time, finds the flow
    // active, and must arm itself again: nothing else will, since the flow
    // is silent from now on.
    ASSERT_TRUE(Loops->OnLoop([&] {
        const Clock::time_point start = Clock::now();
        ListenerFlow* flow = Flows->FlowFor(ClientOf(1, 1000), start, false, FamilyIpv4);
        ASSERT_NE(flow, nullptr);
        port = flow->ServerSocket->LocalAddress()->Port();
        Flows->MarkActive(*flow, start + 150ms);
    }));
    EXPECT_TRUE(Eventually([&] { return !HasFlow(ClientOf(1, 1000)); }));
    EXPECT_TRUE(Eventually([&] { return LoopbackPeer::CanBind(port); }));
    EXPECT_EQ(Loops->Counters.Flows.load(), 0);
}

TEST_F(ListenerFlowsIdleTest, ASessionKeepsToTheSessionsIdleTime) {
    ASSERT_NE(FlowFor(ClientOf(1, 1)), 0u);
    ASSERT_NE(FlowFor(ClientOf(2, 2)), 0u);
    ASSERT_TRUE(Loops->OnLoop([&] {
        ListenerFlow* flow = Flows->Table().FindByClient(ClientOf(2, 2));
        flow->Session.emplace(QuakeWorldSession{LoopbackAddress(27500), 5, nullptr});
        Flows->BecameSession(*flow);
    }));
    // The plain flow ends at its 300 ms; the session has thirty seconds.
    ASSERT_TRUE(Eventually([&] { return !HasFlow(ClientOf(1, 1)); }));
    EXPECT_TRUE(HasFlow(ClientOf(2, 2)));
    bool quietNow = true;
    bool quietAfterIdle = false;
    ASSERT_TRUE(Loops->OnLoop([&] {
        const ListenerFlow& session = *Flows->Table().FindByClient(ClientOf(2, 2));
        quietNow = Flows->IsQuiet(session, Clock::now());
        quietAfterIdle = Flows->IsQuiet(session, session.LastActive + Loops->Settings.IdleTimeout);
    }));
    EXPECT_FALSE(quietNow);
    EXPECT_TRUE(quietAfterIdle);
}

// --- The flow bound and each host's share -------------------------------------------------

// 32 flows: a host's share is two.
class ListenerFlowsBoundTest : public ListenerFlowsTest {
protected:
    EngineSettings Settings() override {
        EngineSettings settings;
        settings.MaxFlows = 32;
        return settings;
    }
    // In order of quiet: a stranger, host 1's two flows, then 29 other hosts.
    void Fill(bool hostOneWaits, bool othersWait) {
        ASSERT_EQ(Loops->Admission.FlowLimit(), 32);
        ASSERT_NE(FlowFor(ClientOf(200, 1), othersWait), 0u);
        ASSERT_NE(FlowFor(ClientOf(1, 1), hostOneWaits), 0u);
        ASSERT_NE(FlowFor(ClientOf(1, 2), hostOneWaits), 0u);
        for (uint8_t host = 2; host < 31; ++host) ASSERT_NE(FlowFor(ClientOf(host, 1), othersWait), 0u);
    }
};

struct BoundCase {
    const char* Name;
    bool HostOneWaits;     // host 1's flows wait for answers to their requests
    bool OthersWait;       // so do all the others
    uint8_t NewHost;       // the newcomer's host
    const char* GivesWay;  // the client whose flow gives way; "" for none
    uint64_t DroppedAtBound;
    uint64_t DroppedOverShare;
};

void PrintTo(const BoundCase& testCase, std::ostream* out) { *out << testCase.Name; }

class ListenerFlowsBoundCaseTest : public ListenerFlowsBoundTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ListenerFlowsBoundCaseTest, AtTheBoundTheRightFlowGivesWayOrTheNewcomerIsDropped) {
    ASSERT_NO_FATAL_FAILURE(Fill(GetParam().HostOneWaits, GetParam().OthersWait));
    const SocketAddress newcomer = ClientOf(GetParam().NewHost, 9);
    const bool admitted = FlowFor(newcomer) != 0;
    const std::string givesWay = GetParam().GivesWay;
    EXPECT_EQ(admitted, !givesWay.empty());
    EXPECT_EQ(HasFlow(ClientOf(200, 1)), givesWay != "stranger");
    EXPECT_EQ(HasFlow(ClientOf(1, 1)), givesWay != "host one");
    EXPECT_TRUE(HasFlow(ClientOf(1, 2)));
    EXPECT_EQ(Loops->Counters.Flows.load(), 32);
    EXPECT_EQ(Loops->Counters.DroppedAtFlowBound.load(), GetParam().DroppedAtBound);
    EXPECT_EQ(Loops->Counters.DroppedOverAddressShare.load(), GetParam().DroppedOverShare);
    EXPECT_EQ(Loops->Window.HasLine("Flow limit of 32 reached: the flows quiet longest give way to new clients"),
              admitted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenerFlowsBoundCaseTest,
    ::testing::Values(BoundCase{"ANewHostTakesThePlaceOfTheQuietest", false, false, 100, "stranger", 0, 0},
                      BoundCase{"AHostAtItsShareMakesRoomAmongItsOwn", false, false, 1, "host one", 0, 0},
                      BoundCase{"AHostAtItsShareWhoseFlowsAllWaitIsDropped", true, false, 1, "", 0, 1},
                      BoundCase{"WhenEveryFlowWaitsTheNewcomerIsDropped", true, true, 100, "", 1, 0}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.Name); });

TEST_F(ListenerFlowsBoundTest, TheBoundIsSaidOnceAMinuteNotForEveryFlowThatGivesWay) {
    ASSERT_NO_FATAL_FAILURE(Fill(false, false));
    for (uint8_t host = 100; host < 110; ++host) ASSERT_NE(FlowFor(ClientOf(host, 1)), 0u);
    const std::vector<std::string> lines = Loops->Window.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("Flow limit of 32"); }),
              1);
}

// --- The source address a connection request holds --------------------------------------

struct RefusalCase {
    const char* Name;
    Datagram Reply;
    bool QuakeWorldConnect;  // the flow's request named a qport
    bool Released;
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.Name; }

class ListenerFlowsRefusalTest : public ListenerFlowsTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ListenerFlowsRefusalTest, OnlyARefusalLetsGoOfTheAddressARequestHolds) {
    ASSERT_NE(FlowFor(ClientOf(1, 1000), true), 0u);
    ASSERT_TRUE(Loops->Pool.InUse(LoopbackAddress(0)));
    ASSERT_TRUE(Loops->OnLoop([&] {
        ListenerFlow& flow = *Flows->Table().FindByClient(ClientOf(1, 1000));
        if (GetParam().QuakeWorldConnect) flow.Qport = 27;
        Flows->NoteRefusal(flow, GetParam().Reply);
    }));
    EXPECT_EQ(Loops->Pool.InUse(LoopbackAddress(0)), !GetParam().Released);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenerFlowsRefusalTest,
    ::testing::Values(
        RefusalCase{"NetQuakeReject", Bytes({0x80, 0, 0, 7, 0x82, 'x', 0}), false, true},
        RefusalCase{"NetQuakeAccept", Bytes({0x80, 0, 0, 9, 0x81, 0x40, 0x65, 0, 0}), false, false},
        RefusalCase{"RejectWithABadLengthIsNoControlPacket", Bytes({0x80, 0, 0, 9, 0x82, 'x', 0}), false, false},
        RefusalCase{"QuakeWorldPrintToAConnect", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'n', 'f', 'u', 'l', 'l'}), true, true},
        RefusalCase{"QuakeWorldPrintWithoutAConnect", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'n', 'h', 'i'}), false, false},
        RefusalCase{"QuakeWorldChallenge", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'c', '1', '2'}), true, false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.Name); });

TEST_F(ListenerFlowsTest, ARequestOnAFlowHeldByNoneHoldsItsAddressAndTakingTheFlowCanKeepIt) {
    ASSERT_NE(FlowFor(ClientOf(1, 1000)), 0u);
    EXPECT_FALSE(Loops->Pool.InUse(LoopbackAddress(0)));  // a browser holds nothing
    ASSERT_NE(FlowFor(ClientOf(1, 1000), true), 0u);
    EXPECT_TRUE(Loops->Pool.InUse(LoopbackAddress(0)));
    // A hand-over takes the flow and keeps its address for the connection.
    ASSERT_TRUE(Loops->OnLoop([&] { Flows->Take(Flows->Table().FindByClient(ClientOf(1, 1000))->Id, true); }));
    EXPECT_TRUE(Loops->Pool.InUse(LoopbackAddress(0)));
    ASSERT_NE(FlowFor(ClientOf(2, 1000), true), 0u);
    ASSERT_TRUE(Loops->OnLoop([&] { Flows->Take(Flows->Table().FindByClient(ClientOf(2, 1000))->Id); }));
    EXPECT_TRUE(Loops->Pool.InUse(LoopbackAddress(0)));  // still the first one's
}

}  // namespace
}  // namespace relvane::testing
