// Whether a target is the relay itself: one of this machine's addresses
// (every loopback address and 0.0.0.0 among them) with one of the relay's
// own listening ports, and nothing else.

#include "endpoint/SelfTargetGuard.h"

#include <gtest/gtest.h>

#include <string>

namespace relvane::testing {
namespace {

constexpr uint16_t ListenPort = 26000;
constexpr uint16_t ChildPort = 27001;
const Ipv4Bytes InterfaceAddress{192, 0, 2, 5};

struct TargetCase {
    const char* Name;
    Ipv4Bytes Address;
    uint16_t Port;
    bool Self;
};

void PrintTo(const TargetCase& testCase, std::ostream* out) { *out << testCase.Name; }

class SelfTargetGuardTest : public ::testing::TestWithParam<TargetCase> {
protected:
    SelfTargetGuardTest() {
        Ports.Add(ListenPort);
        Ports.Add(ChildPort);
        Ports.Add(0);  // a child whose port is turned off
    }
    OwnUdpPorts Ports;
    SelfTargetGuard Guard{Ports, {InterfaceAddress}};
};

TEST_P(SelfTargetGuardTest, TellsTheRelayFromEveryOtherTarget) {
    EXPECT_EQ(Guard.IsSelf(MakeIpv4Address(GetParam().Address, GetParam().Port)), GetParam().Self);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfTargetGuardTest,
    ::testing::Values(TargetCase{"Loopback", {127, 0, 0, 1}, ListenPort, true},
                      TargetCase{"AnyLoopbackAddress", {127, 8, 9, 10}, ListenPort, true},
                      TargetCase{"Unspecified", {0, 0, 0, 0}, ListenPort, true},
                      TargetCase{"AnInterfaceAddress", InterfaceAddress, ListenPort, true},
                      TargetCase{"AnotherOwnPort", {127, 0, 0, 1}, ChildPort, true},
                      TargetCase{"AnotherPortOfThisMachine", {127, 0, 0, 1}, 26001, false},
                      TargetCase{"AnInterfaceAddressAtAnotherPort", InterfaceAddress, 27500, false},
                      TargetCase{"AnotherMachineAtAnOwnPort", {192, 0, 2, 6}, ListenPort, false},
                      TargetCase{"PortZeroIsNeverOwn", {127, 0, 0, 1}, 0, false}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.Name); });

TEST(SelfTargetGuardPortsTest, APortAddedAfterTheGuardWasMadeCounts) {
    // The QuakeWorld child and the IPX hub bind their ports later than the
    // listener makes its guard.
    OwnUdpPorts ports;
    const SelfTargetGuard guard(ports, {});
    const SocketAddress target = MakeIpv4Address({127, 0, 0, 1}, ChildPort);
    EXPECT_FALSE(guard.IsSelf(target));
    ports.Add(ChildPort);
    EXPECT_TRUE(guard.IsSelf(target));
}

}  // namespace
}  // namespace relvane::testing
