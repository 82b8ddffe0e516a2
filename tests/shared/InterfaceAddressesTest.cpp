// The machine's interface addresses, as the system lists them.

#include <gtest/gtest.h>

#include <algorithm>

#include "InterfaceAddresses.h"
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

}  // namespace
}  // namespace relvane
