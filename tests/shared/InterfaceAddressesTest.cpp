// The machine's interface addresses, as the system lists them.

#include <gtest/gtest.h>

#include <algorithm>

#include "InterfaceAddresses.h"
#include "LoopbackPeer.h"
#include "PlatformSockets.h"

namespace relvane {
namespace {

// Every Linux machine, a container with no network included, has its
// loopback interface up.
TEST(InterfaceAddressesTest, ListsTheLoopbackInterface) {
    const std::vector<Ipv4Bytes> addresses = InterfaceIpv4Addresses();
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), Ipv4Bytes{127, 0, 0, 1}), addresses.end());
}

// Each address listed is one this machine can bind a socket to.
TEST(InterfaceAddressesTest, EveryAddressBelongsToThisMachine) {
    for (const Ipv4Bytes& address : InterfaceIpv4Addresses()) {
        UdpSocket socket = UdpSocket::Open(FamilyIpv4);
        ASSERT_TRUE(socket.IsValid());
        EXPECT_TRUE(socket.Bind(MakeIpv4Address(address, 0))) << FormatDottedQuad(address);
    }
}

// A machine that can bind ::1 lists it among its IPv6 addresses.
TEST(InterfaceAddressesTest, ListsTheIpv6LoopbackAddress) {
    if (const std::optional<std::string> why = testing::WhyNoIpv6Loopback()) GTEST_SKIP() << *why;
    const std::vector<SocketAddress> addresses = InterfaceIpv6Addresses();
    EXPECT_TRUE(std::any_of(addresses.begin(), addresses.end(), [](const SocketAddress& address) {
        return address.Ipv6() == testing::Loopback6;
    }));
}

// Each IPv6 address, a link-local one with its scope id, can be bound; none
// is IPv4 in disguise, and each has port 0.
TEST(InterfaceAddressesTest, EveryIpv6AddressBelongsToThisMachine) {
    for (const SocketAddress& address : InterfaceIpv6Addresses()) {
        SCOPED_TRACE(FormatSocketAddress(address));
        EXPECT_EQ(address.Family(), FamilyIpv6);
        EXPECT_FALSE(IsIpv4Mapped(address));
        EXPECT_EQ(address.Port(), 0);
        UdpSocket socket = UdpSocket::Open(FamilyIpv6, Ipv6Stack::Ipv6Only);
        ASSERT_TRUE(socket.IsValid());
        EXPECT_TRUE(socket.Bind(address));
    }
}

// Both families in one list, IPv4 first, each as its own function gives it.
TEST(InterfaceAddressesTest, BothFamiliesTogether) {
    std::vector<SocketAddress> expected;
    for (const Ipv4Bytes& address : InterfaceIpv4Addresses()) expected.push_back(MakeIpv4Address(address, 0));
    for (const SocketAddress& address : InterfaceIpv6Addresses()) expected.push_back(address);
    EXPECT_EQ(InterfaceAddresses(), expected);
}

}  // namespace
}  // namespace relvane
