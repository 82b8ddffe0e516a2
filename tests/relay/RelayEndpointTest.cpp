// What every relay endpoint shares, on an endpoint with nothing else: its
// life on its loop (registered, kept, ended, released), the one way it takes
// a received datagram, what it reports by default, and what it counts.

#include "endpoint/RelayEndpoint.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "LoopContext.h"
#include "LoopbackPeer.h"
#include "RecordingEndpoint.h"

namespace relvane::testing {
namespace {

SocketAddress IpxAddress(uint16_t socketNumber) {
    SocketAddress address;
    address.SetFamily(FamilyIpx);
    address.Bytes[5] = 0x2A;   // network 0000002A
    address.Bytes[11] = 0x0F;  // node 00000000000F
    address.SetIpxSocketNumber(socketNumber);
    return address;
}

class RelayEndpointTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Loops.Serving()); }
    std::shared_ptr<RecordingEndpoint> Make(uint16_t family = FamilyIpv4, bool setUpDone = true) {
        return RecordingEndpoint::Create(Loops.Context(), Loops.Loop(), family, setUpDone);
    }
    // Two turns of the loop: Start()'s registration has run by then.
    void LetTheLoopTurn() {
        ASSERT_TRUE(Loops.OnLoop([] {}));
        ASSERT_TRUE(Loops.OnLoop([] {}));
    }

    LoopContext Loops{EngineSettings{}, {MakeIpv4Address({127, 0, 0, 2}, 0)}};
};

// --- Life on the loop ---------------------------------------------------------------

struct LifeCase {
    const char* Name;
    bool SetUpDone;
    bool WatchAllowed;
    int Watches;        // WatchSockets() calls
    int Registrations;  // OnRegistered() calls
    bool Kept;          // the loop holds it after Start()
    const char* Line;   // the line it logs, or ""
};

void PrintTo(const LifeCase& testCase, std::ostream* out) { *out << testCase.Name; }

class RelayEndpointLifeTest : public RelayEndpointTest, public ::testing::WithParamInterface<LifeCase> {};

TEST_P(RelayEndpointLifeTest, StartRegistersItOnItsLoopWhichKeepsItUntilItEnds) {
    const LifeCase& life = GetParam();
    std::shared_ptr<RecordingEndpoint> endpoint = Make(FamilyIpv4, life.SetUpDone);
    endpoint->WatchAllowed = life.WatchAllowed;
    EXPECT_EQ(endpoint->CanServe(), life.SetUpDone);
    endpoint->Start();
    LetTheLoopTurn();
    EXPECT_EQ(endpoint->WatchCalls.load(), life.Watches);
    EXPECT_EQ(endpoint->Registrations.load(), life.Registrations);
    EXPECT_EQ(Loops.Loop().KeptCount(), life.Kept ? 1 : 0);
    EXPECT_EQ(Loops.Window.HasLine("Can't watch sockets"), std::string(life.Line) == "Can't watch sockets");

    // The test lets go: only the loop can hold it now.
    const std::shared_ptr<std::atomic<bool>> destroyed = endpoint->Destroyed;
    RecordingEndpoint* const raw = endpoint.get();
    endpoint.reset();
    EXPECT_EQ(destroyed->load(), !life.Kept);
    if (!life.Kept) return;
    int stopsBeforeEnd = -1;
    ASSERT_TRUE(Loops.OnLoop([&] {
        stopsBeforeEnd = raw->StopCalls.load();
        raw->End();  // its last act: the loop lets go of it here
    }));
    EXPECT_EQ(stopsBeforeEnd, 0);
    EXPECT_TRUE(destroyed->load());
    EXPECT_EQ(Loops.Loop().KeptCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayEndpointLifeTest,
    ::testing::Values(LifeCase{"Serves", true, true, 1, 1, true, ""},
                      LifeCase{"SetUpFailed", false, true, 0, 0, false, ""},
                      LifeCase{"LoopRefusesItsSockets", true, false, 1, 0, false, "Can't watch sockets"}),
    [](const ::testing::TestParamInfo<LifeCase>& info) { return std::string(info.param.Name); });

TEST_F(RelayEndpointTest, EndStopsServingOnce) {
    std::shared_ptr<RecordingEndpoint> endpoint = Make();
    endpoint->Start();
    LetTheLoopTurn();
    RecordingEndpoint* const raw = endpoint.get();
    int stops = 0;
    ASSERT_TRUE(Loops.OnLoop([&] {
        raw->End();
        stops = raw->StopCalls.load();
    }));
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(endpoint->Destroyed->load());  // the test still holds it
    EXPECT_EQ(Loops.Loop().KeptCount(), 0);
}

// --- Taking a received datagram ------------------------------------------------------

enum class Side { Client, Server };

struct TakeCase {
    const char* Name;
    Side From;
    uint16_t Family;
    int Length;     // -1: a failed receive
    bool Expected;  // a source the endpoint serves
    bool Taken;
    size_t GameDataLength;  // client side only, when taken
    bool HasGameData;
    const char* Line;  // "" for none
};

void PrintTo(const TakeCase& testCase, std::ostream* out) { *out << testCase.Name; }

class RelayEndpointTakeTest : public RelayEndpointTest, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(RelayEndpointTakeTest, TakesCountsOrDropsWithItsLine) {
    const TakeCase& take = GetParam();
    std::shared_ptr<RecordingEndpoint> endpoint = Make(take.Family);
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    const SocketAddress source = take.Family == FamilyIpx ? IpxAddress(4000) : LoopbackAddress(4000);
    const ReceiveSlot slot{bytes.data(), bytes.size(), take.Length, 0, source};

    bool taken = false;
    if (take.From == Side::Client) {
        const std::optional<RecordingEndpoint::ClientDatagram> datagram = endpoint->AcceptFromClient(slot, take.Expected);
        taken = datagram.has_value();
        if (datagram) {
            EXPECT_EQ(datagram->Source, source);
            EXPECT_EQ(datagram->ReceivedLength, static_cast<size_t>(take.Length));
            EXPECT_EQ(datagram->HasGameData, take.HasGameData);
            EXPECT_EQ(datagram->GameData.size(), take.GameDataLength);
            // The game data starts after the family's prefix.
            if (!datagram->GameData.empty()) {
                EXPECT_EQ(datagram->GameData.data(), bytes.data() + (take.Family == FamilyIpx ? 4 : 0));
            }
        }
    } else {
        taken = endpoint->AcceptFromServer(slot, take.Expected);
    }
    EXPECT_EQ(taken, take.Taken);
    const int counted = taken ? 1 : 0;
    const uint64_t bytesCounted = taken ? static_cast<uint64_t>(take.Length) : 0;
    if (take.From == Side::Client) {
        EXPECT_EQ(Loops.Counters.ClientPackets.load(), counted);
        EXPECT_EQ(Loops.Counters.ClientDatagrams.load(), static_cast<uint64_t>(counted));
        EXPECT_EQ(Loops.Counters.ClientBytes.load(), bytesCounted);
        EXPECT_EQ(Loops.Counters.ServerPackets.load(), 0);
    } else {
        EXPECT_EQ(Loops.Counters.ServerPackets.load(), counted);
        EXPECT_EQ(Loops.Counters.ServerDatagrams.load(), static_cast<uint64_t>(counted));
        EXPECT_EQ(Loops.Counters.ServerBytes.load(), bytesCounted);
        EXPECT_EQ(Loops.Counters.ClientPackets.load(), 0);
    }
    const std::vector<std::string> expectedLines =
        std::string(take.Line).empty() ? std::vector<std::string>{} : std::vector<std::string>{take.Line};
    EXPECT_EQ(Loops.Window.Lines(), expectedLines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayEndpointTakeTest,
    ::testing::Values(
        TakeCase{"ClientDatagram", Side::Client, FamilyIpv4, 5, true, true, 5, true, ""},
        TakeCase{"EmptyClientDatagram", Side::Client, FamilyIpv4, 0, true, true, 0, true, ""},
        TakeCase{"IpxClientDatagramLosesItsPrefix", Side::Client, FamilyIpx, 6, true, true, 2, true, ""},
        TakeCase{"IpxClientDatagramShorterThanItsPrefix", Side::Client, FamilyIpx, 3, true, true, 0, false, ""},
        TakeCase{"FailedClientReceive", Side::Client, FamilyIpv4, -1, true, false, 0, false, "Client Receive Error"},
        TakeCase{"UnexpectedClient", Side::Client, FamilyIpv4, 5, false, false, 0, false,
                 "Datagram from unexpected source 127.0.0.1 Port 4000 dropped"},
        TakeCase{"UnexpectedIpxClient", Side::Client, FamilyIpx, 5, false, false, 0, false,
                 "Datagram from unexpected source 0000002A:00000000000F Port 4000 dropped"},
        TakeCase{"ServerDatagram", Side::Server, FamilyIpv4, 7, true, true, 0, false, ""},
        TakeCase{"FailedServerReceive", Side::Server, FamilyIpv4, -1, true, false, 0, false, "Server Receive Error"},
        TakeCase{"UnexpectedServer", Side::Server, FamilyIpv4, 7, false, false, 0, false,
                 "Datagram from unexpected source 127.0.0.1 Port 4000 dropped"}),
    [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.Name); });

TEST_F(RelayEndpointTest, AnUnexpectedSourceIsLoggedOnceAndItsLaterDropsAreCounted) {
    std::shared_ptr<RecordingEndpoint> endpoint = Make();
    std::array<uint8_t, 4> bytes{};
    for (int i = 0; i < 3; ++i) {
        const ReceiveSlot fromServerSide{bytes.data(), bytes.size(), 4, 0, LoopbackAddress(4000)};
        EXPECT_FALSE(endpoint->AcceptFromServer(fromServerSide, false));
        const ReceiveSlot fromClientSide{bytes.data(), bytes.size(), 4, 0, LoopbackAddress(4000)};
        EXPECT_FALSE(endpoint->AcceptFromClient(fromClientSide, false));
    }
    EXPECT_EQ(Loops.Window.Lines().size(), 1u);
    EXPECT_EQ(Loops.Counters.LogLinesLimited.load(), 5u);
}

// --- What it reports by default -------------------------------------------------------

TEST_F(RelayEndpointTest, DefaultReportsAreWrittenAndEachSendErrorIsCounted) {
    std::shared_ptr<RecordingEndpoint> endpoint = Make();
    endpoint->LogCausedBy(LoopbackAddress(1), "a line a stranger caused");
    endpoint->ServerSendFailed(LoopbackAddress(2), 111);
    endpoint->ClientSendFailed(LoopbackAddress(3), 10054);
    endpoint->ErrorBox("Proxy Receive Error", 7);
    EXPECT_EQ(Loops.Window.Lines(), (std::vector<std::string>{"a line a stranger caused", "Server Send Error"}));
    EXPECT_EQ(Loops.Window.ErrorBoxes(), (std::vector<std::string>{"Error : Server Send Error WSAError : 10054",
                                                                   "Error : Proxy Receive Error WSAError : 7"}));
    // Each datagram that could not be sent on, in the log or in a box.
    EXPECT_EQ(Loops.Counters.DroppedSendError.load(), 2u);
}

TEST_F(RelayEndpointTest, AddressesAreWrittenInTheirFamilysText) {
    EXPECT_EQ(Make(FamilyIpv4)->EndpointText(LoopbackAddress(26000)), "127.0.0.1:26000");
    EXPECT_EQ(Make(FamilyIpx)->EndpointText(IpxAddress(26000)), "0000002A:00000000000F:26000");
    EXPECT_EQ(RelayEndpoint::ServerEndpointText(MakeIpv4Address({192, 0, 2, 9}, 27500)), "192.0.2.9:27500");
}

// --- What it counts -------------------------------------------------------------------

TEST_F(RelayEndpointTest, ACountedEndpointHoldsItsAddressAndLeavesTheCountWhenItGoes) {
    std::shared_ptr<RecordingEndpoint> endpoint = Make();
    EXPECT_FALSE(Loops.Pool.InUse(MakeIpv4Address({127, 0, 0, 2}, 0)));
    endpoint->CountAsConnection(endpoint->ChooseSourceAddress(FamilyIpv4));
    EXPECT_EQ(Loops.Counters.Connections.load(), 1);
    EXPECT_TRUE(Loops.Pool.CarriesConnection(MakeIpv4Address({127, 0, 0, 2}, 0)));
    // Every address carries a player now: the next one is told so.
    std::shared_ptr<RecordingEndpoint> second = Make();
    EXPECT_EQ(second->ChooseSourceAddress(FamilyIpv4), MakeIpv4Address({127, 0, 0, 2}, 0));
    EXPECT_EQ(Loops.Window.Lines(),
              std::vector<std::string>{"Every source address is in use: players may now be dropped by servers that "
                                       "allow one player per address"});
    endpoint.reset();
    EXPECT_EQ(Loops.Counters.Connections.load(), 0);
    EXPECT_FALSE(Loops.Pool.InUse(MakeIpv4Address({127, 0, 0, 2}, 0)));
}

struct ResetCase {
    const char* Name;
    bool AnotherConnectionLives;
    int ClientPacketsAfter;
};

void PrintTo(const ResetCase& testCase, std::ostream* out) { *out << testCase.Name; }

class RelayEndpointResetTest : public RelayEndpointTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(RelayEndpointResetTest, AnUncountedEndpointThatEndsResetsTheDatagramCountsOnlyWithNoConnectionLive) {
    std::shared_ptr<RecordingEndpoint> counted = Make();
    if (GetParam().AnotherConnectionLives) counted->CountAsConnection(MakeIpv4Address({127, 0, 0, 2}, 0));
    std::shared_ptr<RecordingEndpoint> uncounted = Make();
    Loops.Counters.ClientPackets.store(5);
    Loops.Counters.ServerPackets.store(5);
    uncounted.reset();
    EXPECT_EQ(Loops.Counters.ClientPackets.load(), GetParam().ClientPacketsAfter);
    EXPECT_EQ(Loops.Counters.ServerPackets.load(), GetParam().ClientPacketsAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayEndpointResetTest,
                         ::testing::Values(ResetCase{"NoConnectionLive", false, 0},
                                           ResetCase{"AConnectionLives", true, 5}),
                         [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace relvane::testing
