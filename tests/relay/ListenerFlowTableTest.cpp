// A listener's table of flows on its own: found by client and by id, kept
// in the order they were last active, sessions apart with their qports, and
// each host's flows counted. Clients are told apart by their whole address
// record: two IPv6 clients that differ only in the last byte of their
// address, in their scope or in their port are two flows, never one.

#include "endpoint/ListenerFlowTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "SocketAddress.h"
#include "endpoint/AddressKeyHash.h"

namespace relvane::testing {
namespace {

using Clock = ListenerFlowTable::Clock;
using namespace std::chrono_literals;

const Ipv4Bytes HostA{192, 0, 2, 1};
const Ipv4Bytes HostB{192, 0, 2, 2};

SocketAddress Client(const Ipv4Bytes& host, uint16_t port) { return MakeIpv4Address(host, port); }

class ListenerFlowTableTest : public ::testing::Test {
protected:
    ListenerFlow& Add(uint64_t id, const SocketAddress& client, bool reserved = false) {
        ListenerFlow flow;
        flow.Id = id;
        flow.Client = client;
        flow.Host = MakeIpv4Address(client.Ipv4(), 0);
        flow.LastActive = Start;
        flow.Reserved = reserved;
        return Table.Add(std::move(flow));
    }
    void MakeSession(ListenerFlow& flow, std::optional<uint16_t> qport) {
        flow.Session.emplace(QuakeWorldSession{MakeIpv4Address({198, 51, 100, 1}, 27500), qport, nullptr});
        Table.BecameSession(flow);
    }
    uint64_t IdOf(const ListenerFlow* flow) { return flow ? flow->Id : 0; }

    const Clock::time_point Start = Clock::now();
    ListenerFlowTable Table;
};

TEST_F(ListenerFlowTableTest, AFlowIsFoundByItsClientAndItsIdUntilItIsRemoved) {
    Add(1, Client(HostA, 1000));
    Add(2, Client(HostA, 1001));
    EXPECT_EQ(IdOf(Table.FindByClient(Client(HostA, 1001))), 2u);
    EXPECT_EQ(Table.FindById(1)->Client, Client(HostA, 1000));
    EXPECT_EQ(Table.FindByClient(Client(HostB, 1000)), nullptr);
    const ListenerFlow removed = Table.Remove(1);
    EXPECT_EQ(removed.Id, 1u);
    EXPECT_EQ(removed.Client, Client(HostA, 1000));
    EXPECT_EQ(Table.FindById(1), nullptr);
    EXPECT_EQ(Table.FindByClient(Client(HostA, 1000)), nullptr);
    EXPECT_EQ(Table.FlowCount(), 1u);
    EXPECT_EQ(Table.Remove(1).Id, 0u);  // removed once only
}

TEST_F(ListenerFlowTableTest, TheQuietestIsTheOneActiveLongestAgo) {
    ListenerFlow& first = Add(1, Client(HostA, 1));
    Add(2, Client(HostA, 2));
    Add(3, Client(HostB, 3));
    EXPECT_EQ(IdOf(Table.QuietestFlow()), 1u);
    Table.MarkActive(first, Start + 1s);
    EXPECT_EQ(IdOf(Table.QuietestFlow()), 2u);
    EXPECT_EQ(first.LastActive, Start + 1s);
    Table.Remove(2);
    EXPECT_EQ(IdOf(Table.QuietestFlow()), 3u);
    Table.Remove(3);
    Table.Remove(1);
    EXPECT_EQ(Table.QuietestFlow(), nullptr);
}

TEST_F(ListenerFlowTableTest, EachHostsFlowsAreCountedAndSessionsAreNot) {
    Add(1, Client(HostA, 1));
    ListenerFlow& second = Add(2, Client(HostA, 2));
    Add(3, Client(HostB, 3));
    EXPECT_EQ(Table.FlowsOfHost(MakeIpv4Address(HostA, 0)), 2u);
    EXPECT_EQ(Table.FlowsOfHost(MakeIpv4Address(HostB, 0)), 1u);
    MakeSession(second, 77);
    EXPECT_EQ(Table.FlowsOfHost(MakeIpv4Address(HostA, 0)), 1u);
    EXPECT_EQ(Table.FlowCount(), 2u);
    EXPECT_EQ(Table.SessionCount(), 1u);
    Table.Remove(2);  // a session leaves the host's count alone
    EXPECT_EQ(Table.FlowsOfHost(MakeIpv4Address(HostA, 0)), 1u);
    Table.Remove(1);
    EXPECT_EQ(Table.FlowsOfHost(MakeIpv4Address(HostA, 0)), 0u);
}

TEST_F(ListenerFlowTableTest, ASessionIsKeptApartAndFoundByItsHostAndQport) {
    ListenerFlow& flow = Add(1, Client(HostA, 1));
    Add(2, Client(HostA, 2));
    MakeSession(flow, 77);
    EXPECT_EQ(IdOf(Table.QuietestFlow()), 2u);  // sessions are no longer among the flows
    EXPECT_EQ(IdOf(Table.QuietestSession()), 1u);
    EXPECT_EQ(IdOf(Table.FindSession(MakeIpv4Address(HostA, 0), 77)), 1u);
    EXPECT_EQ(Table.FindSession(MakeIpv4Address(HostA, 0), 78), nullptr);
    EXPECT_EQ(Table.FindSession(MakeIpv4Address(HostB, 0), 77), nullptr);
    Table.Remove(1);
    EXPECT_EQ(Table.FindSession(MakeIpv4Address(HostA, 0), 77), nullptr);
    EXPECT_EQ(Table.QuietestSession(), nullptr);
}

TEST_F(ListenerFlowTableTest, AnOldSessionThatEndsLeavesTheQportToTheNewSessionThatTookIt) {
    ListenerFlow& old = Add(1, Client(HostA, 1));
    MakeSession(old, 77);
    ListenerFlow& fresh = Add(2, Client(HostA, 2));
    MakeSession(fresh, 77);  // the client came back from another port and connected again
    Table.Remove(1);
    EXPECT_EQ(IdOf(Table.FindSession(MakeIpv4Address(HostA, 0), 77)), 2u);
}

TEST_F(ListenerFlowTableTest, AMovedClientIsFoundAtItsNewPortAndNeverTakesAnothersFlow) {
    ListenerFlow& moving = Add(1, Client(HostA, 1));
    Add(2, Client(HostA, 2));
    Table.MoveClient(moving, Client(HostA, 3));
    EXPECT_EQ(moving.Client, Client(HostA, 3));
    EXPECT_EQ(IdOf(Table.FindByClient(Client(HostA, 3))), 1u);
    EXPECT_EQ(Table.FindByClient(Client(HostA, 1)), nullptr);
    // Port 2 has a flow of its own: the move is refused and nothing changes.
    Table.MoveClient(moving, Client(HostA, 2));
    EXPECT_EQ(moving.Client, Client(HostA, 3));
    EXPECT_EQ(IdOf(Table.FindByClient(Client(HostA, 2))), 2u);
    EXPECT_EQ(IdOf(Table.FindByClient(Client(HostA, 3))), 1u);
}

struct YieldCase {
    const char* Name;
    bool FirstReserved;
    bool OfHostB;  // asked among host B's flows only
    uint64_t Yielding;  // 0: none
};

void PrintTo(const YieldCase& testCase, std::ostream* out) { *out << testCase.Name; }

class ListenerFlowTableYieldTest : public ListenerFlowTableTest, public ::testing::WithParamInterface<YieldCase> {};

TEST_P(ListenerFlowTableYieldTest, TheQuietestThatMayGiveWay) {
    Add(1, Client(HostA, 1), GetParam().FirstReserved);  // quietest
    Add(2, Client(HostB, 2), true);                       // a request waits for its answer
    ListenerFlow& session = Add(3, Client(HostB, 3));
    MakeSession(session, 5);
    Add(4, Client(HostA, 4));
    const SocketAddress hostB = MakeIpv4Address(HostB, 0);
    EXPECT_EQ(IdOf(Table.QuietestYielding(GetParam().OfHostB ? &hostB : nullptr)), GetParam().Yielding);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListenerFlowTableYieldTest,
                         ::testing::Values(YieldCase{"QuietestOfAll", false, false, 1},
                                           YieldCase{"AWaitingRequestIsPassedOver", true, false, 4},
                                           YieldCase{"OfAHostWhoseFlowsAllWaitOrAreSessions", false, true, 0}),
                         [](const ::testing::TestParamInfo<YieldCase>& info) { return std::string(info.param.Name); });

TEST_F(ListenerFlowTableTest, TheNextExpiryIsTheFirstOfTheQuietestFlowAndTheQuietestSession) {
    EXPECT_FALSE(Table.NextExpiry(10s, 30s));
    ListenerFlow& flow = Add(1, Client(HostA, 1));
    EXPECT_EQ(Table.NextExpiry(10s, 30s), Start + 10s);
    ListenerFlow& session = Add(2, Client(HostA, 2));
    MakeSession(session, 9);
    Table.MarkActive(flow, Start + 25s);
    // The flow now expires at 35 s, the session at 30 s.
    EXPECT_EQ(Table.NextExpiry(10s, 30s), Start + 30s);
    Table.Remove(2);
    EXPECT_EQ(Table.NextExpiry(10s, 30s), Start + 35s);
}

constexpr Ipv6Bytes Client6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

SocketAddress WithoutPort(SocketAddress address) {
    address.SetPort(0);
    return address;
}

// Clients alike in all but one place each, the first of them the base.
std::vector<SocketAddress> NearlyAlikeClients() {
    const SocketAddress base = MakeIpv6Address(Client6, 27001, 2);
    std::vector<SocketAddress> clients{base};
    Ipv6Bytes lastByte = Client6;
    lastByte[15] ^= 0x80;
    Ipv6Bytes firstByte = Client6;
    firstByte[0] ^= 0x01;
    clients.push_back(MakeIpv6Address(lastByte, 27001, 2));
    clients.push_back(MakeIpv6Address(firstByte, 27001, 2));
    clients.push_back(MakeIpv6Address(Client6, 27001, 3));
    clients.push_back(MakeIpv6Address(Client6, 27002, 2));
    // The same 16 leading bytes as an IPv4 record could hold.
    clients.push_back(MakeIpv4Address({0, 0, 0, 2}, 27001));
    return clients;
}

TEST(ListenerFlowTableAddressTest, Ipv6ClientsDifferingInOneByteScopeOrPortAreFlowsOfTheirOwn) {
    ListenerFlowTable table;
    const std::vector<SocketAddress> clients = NearlyAlikeClients();
    for (size_t i = 0; i < clients.size(); ++i) {
        ListenerFlow flow;
        flow.Id = i + 1;
        flow.Client = clients[i];
        flow.Host = WithoutPort(clients[i]);
        table.Add(std::move(flow));
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(FormatSocketAddress(clients[i]));
        const ListenerFlow* found = table.FindByClient(clients[i]);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->Id, i + 1);
    }
    // The two ports of one host count as that host's, and no other's.
    EXPECT_EQ(table.FlowsOfHost(WithoutPort(clients[0])), 2u);
    EXPECT_EQ(table.FlowsOfHost(WithoutPort(clients[1])), 1u);
    EXPECT_EQ(table.FlowCount(), clients.size());
}

// Equal keys must hash alike, which any hash does; a hash that left bytes
// out would put every client differing only there into one bucket chain.
TEST(ListenerFlowTableAddressTest, AddressKeyHashTakesEveryByteOfTheRecord) {
    const SocketAddress base = MakeIpv6Address(Client6, 27001, 2);
    const AddressKeyHash hash;
    std::set<size_t> seen{hash(base.Bytes)};
    for (size_t i = 0; i < base.Bytes.size(); ++i) {
        SocketAddress changed = base;
        changed.Bytes[i] ^= 0x01;
        EXPECT_TRUE(seen.insert(hash(changed.Bytes)).second) << "byte " << i << " does not change the hash";
    }
    EXPECT_EQ(hash(MakeIpv6Address(Client6, 27001, 2).Bytes), hash(base.Bytes));
}

}  // namespace
}  // namespace relvane::testing
