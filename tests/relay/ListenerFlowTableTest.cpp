// The listener's flow table tells clients apart by their whole address
// record: two IPv6 clients that differ only in the last byte of their
// address, in their scope or in their port are two flows, never one.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "SocketAddress.h"
#include "endpoint/AddressKeyHash.h"
#include "endpoint/ListenerFlowTable.h"

namespace relvane {
namespace {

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

TEST(ListenerFlowTableTest, Ipv6ClientsDifferingInOneByteScopeOrPortAreFlowsOfTheirOwn) {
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
TEST(ListenerFlowTableTest, AddressKeyHashTakesEveryByteOfTheRecord) {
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
}  // namespace relvane
