// The hub's table of machines: nodes, renewal, proof, the bounds and who
// goes first, broadcast budgets, and forgetting silent machines. Time is
// given, never waited for.

#include <gtest/gtest.h>

#include <algorithm>

#include "ipx/IpxMachineTable.h"
#include "ipx/IpxTunnelHub.h"

namespace relvane {
namespace {

using Clock = IpxMachineTable::Clock;
using std::chrono::seconds;

SocketAddress Machine(uint16_t port) { return MakeIpv4Address({10, 0, 0, 7}, port); }
SocketAddress OtherHost(uint16_t port) { return MakeIpv4Address({10, 0, 0, 8}, port); }

IpxHubSettings Limits(size_t machines, size_t perHost = 64) {
    IpxHubSettings settings;
    settings.MachineLimit = machines;
    settings.MachinesPerHost = perHost;
    settings.IdleLimit = seconds(60);
    return settings;
}

class IpxMachineTableTest : public ::testing::Test {
protected:
    IpxMachineTable Table{Limits(3)};
    Clock::time_point Start = Clock::now();
    Clock::time_point At(int secondsLater) { return Start + seconds(secondsLater); }
};

TEST_F(IpxMachineTableTest, DefaultsAre256MachinesEightAHostFortyBroadcastsASecondAndThirtyMinutes) {
    const IpxHubSettings defaults;
    EXPECT_EQ(defaults.MachineLimit, 256u);
    EXPECT_EQ(defaults.MachinesPerHost, 8u);
    EXPECT_EQ(defaults.BroadcastsPerSecond, 40u);
    EXPECT_EQ(defaults.BroadcastBurst, 80u);
    EXPECT_EQ(defaults.IdleLimit, std::chrono::minutes(30));
}

TEST_F(IpxMachineTableTest, RegistrationGivesTheNodeOfTheAddressAndRenews) {
    const IpxMachineTable::Registration first = Table.Register(Machine(5000), At(0));
    EXPECT_EQ(first.Node, (IpxNode{10, 0, 0, 7, 0x13, 0x88}));
    EXPECT_FALSE(first.Renewed);
    EXPECT_FALSE(first.Displaced);
    const IpxMachineTable::Registration again = Table.Register(Machine(5000), At(1));
    EXPECT_TRUE(again.Renewed);
    EXPECT_EQ(again.Node, first.Node);
    EXPECT_EQ(Table.Size(), 1u);
    ASSERT_NE(Table.Find(first.Node), nullptr);
    EXPECT_EQ(Table.Find(first.Node)->Address, Machine(5000));
    EXPECT_EQ(Table.Find(IpxNodeOfIpv4(Machine(5001))), nullptr);
}

TEST_F(IpxMachineTableTest, FullTableForgetsSilentRegistrationsFirstThenTheLongestIdle) {
    struct Case {
        const char* Name;
        std::vector<uint16_t> Traffic;  // machines 1..3 that sent traffic after registering, in this order
        uint16_t Displaced;
    };
    const Case cases[] = {
        {"none sent: the oldest registration", {}, 1},
        {"the oldest sent: the next silent one", {1}, 2},
        {"two sent: the silent one, though newest", {1, 2}, 3},
        {"all sent: the one heard from longest ago", {2, 3, 1}, 2},
    };
    for (const Case& c : cases) {
        IpxMachineTable table(Limits(3));
        for (uint16_t port = 1; port <= 3; ++port) table.Register(Machine(port), At(port));
        int when = 10;
        for (uint16_t port : c.Traffic) table.Heard(IpxNodeOfIpv4(Machine(port)), At(when++));
        const IpxMachineTable::Registration newcomer = table.Register(Machine(4), At(20));
        ASSERT_TRUE(newcomer.Displaced) << c.Name;
        EXPECT_EQ(*newcomer.Displaced, Machine(c.Displaced)) << c.Name;
        EXPECT_EQ(table.Size(), 3u) << c.Name;
        EXPECT_EQ(table.Find(IpxNodeOfIpv4(Machine(c.Displaced))), nullptr) << c.Name;
        EXPECT_NE(table.Find(newcomer.Node), nullptr) << c.Name;
        EXPECT_EQ(newcomer.Why, IpxMachineTable::Displacement::TableFull) << c.Name;
    }
}

TEST_F(IpxMachineTableTest, HostAtItsLimitForgetsOneOfItsOwnUnprovedFirst) {
    struct Case {
        const char* Name;
        std::vector<uint16_t> Traffic;  // machines 1..3 of the host that sent, in this order
        uint16_t Displaced;
    };
    const Case cases[] = {
        {"none sent: its oldest registration", {}, 1},
        {"the oldest sent: its next unproved one", {1}, 2},
        {"all sent: its one heard from longest ago", {3, 1, 2}, 3},
    };
    for (const Case& c : cases) {
        IpxMachineTable table(Limits(10, 3));
        table.Register(OtherHost(1), At(0));  // older than all, but of another host
        for (uint16_t port = 1; port <= 3; ++port) table.Register(Machine(port), At(port));
        int when = 10;
        for (uint16_t port : c.Traffic) table.Heard(IpxNodeOfIpv4(Machine(port)), At(when++));
        const IpxMachineTable::Registration newcomer = table.Register(Machine(4), At(20));
        ASSERT_TRUE(newcomer.Displaced) << c.Name;
        EXPECT_EQ(newcomer.Why, IpxMachineTable::Displacement::HostFull) << c.Name;
        EXPECT_EQ(*newcomer.Displaced, Machine(c.Displaced)) << c.Name;
        EXPECT_EQ(table.AtHost(Machine(0)), 3u) << c.Name;
        EXPECT_EQ(table.AtHost(OtherHost(0)), 1u) << c.Name;
        EXPECT_NE(table.Find(IpxNodeOfIpv4(OtherHost(1))), nullptr) << c.Name;
    }
}

TEST_F(IpxMachineTableTest, OnlyMachinesThatSentAfterRegisteringAreProved) {
    Table.Register(Machine(1), At(0));
    Table.Register(Machine(2), At(0));
    Table.Register(Machine(3), At(0));
    Table.Heard(IpxNodeOfIpv4(Machine(2)), At(1));
    Table.Heard(IpxNodeOfIpv4(Machine(3)), At(1));
    EXPECT_FALSE(Table.Find(IpxNodeOfIpv4(Machine(1)))->Proved);
    // Registering again proves nothing, and takes no proof away.
    Table.Register(Machine(1), At(2));
    Table.Register(Machine(2), At(2));
    EXPECT_FALSE(Table.Find(IpxNodeOfIpv4(Machine(1)))->Proved);
    EXPECT_TRUE(Table.Find(IpxNodeOfIpv4(Machine(2)))->Proved);

    std::vector<SocketAddress> proved{Machine(9)};  // cleared first
    Table.ProvedAddresses(proved, nullptr);
    std::sort(proved.begin(), proved.end(), [](const auto& a, const auto& b) { return a.Port() < b.Port(); });
    EXPECT_EQ(proved, (std::vector<SocketAddress>{Machine(2), Machine(3)}));
    const SocketAddress sender = Machine(3);
    Table.ProvedAddresses(proved, &sender);
    EXPECT_EQ(proved, std::vector<SocketAddress>{Machine(2)});
}

TEST_F(IpxMachineTableTest, BroadcastBudgetRefillsAtItsRateUpToItsBurst) {
    IpxHubSettings settings = Limits(3);
    settings.BroadcastsPerSecond = 2;
    settings.BroadcastBurst = 3;
    IpxMachineTable table(settings);
    table.Register(Machine(1), At(0));
    IpxMachineTable::Machine& machine = *table.Find(IpxNodeOfIpv4(Machine(1)));
    struct Step {
        Clock::duration After;  // since the registration
        int Allowed;            // broadcasts that pass of as many as are tried at once
    };
    const Step steps[] = {
        {std::chrono::milliseconds(0), 3},     // the burst
        {std::chrono::milliseconds(250), 0},   // half a broadcast
        {std::chrono::milliseconds(500), 1},   // one at 2 a second
        {std::chrono::seconds(100), 3},        // never more than the burst
    };
    for (const Step& step : steps) {
        int allowed = 0;
        for (int tried = 0; tried < 10; ++tried) allowed += table.TakeBroadcast(machine, Start + step.After) ? 1 : 0;
        EXPECT_EQ(allowed, step.Allowed) << "after " << std::chrono::duration<double>(step.After).count() << " s";
    }
}

TEST_F(IpxMachineTableTest, MachinesSilentForTheIdleLimitAreForgotten) {
    Table.Register(Machine(1), At(0));
    Table.Register(Machine(2), At(10));
    Table.Heard(IpxNodeOfIpv4(Machine(1)), At(30));
    EXPECT_EQ(Table.NextExpiry(), At(70));  // machine 2, heard at 10
    EXPECT_TRUE(Table.ForgetIdle(At(69)).empty());
    EXPECT_EQ(Table.ForgetIdle(At(70)), std::vector<SocketAddress>{Machine(2)});
    EXPECT_EQ(Table.NextExpiry(), At(90));
    // Only traffic counts as heard: Heard of an unknown node adds nothing.
    Table.Heard(IpxNodeOfIpv4(Machine(9)), At(80));
    EXPECT_EQ(Table.Size(), 1u);
    EXPECT_EQ(Table.ForgetIdle(At(90)), std::vector<SocketAddress>{Machine(1)});
    EXPECT_FALSE(Table.NextExpiry());
}

}  // namespace
}  // namespace relvane
