// Whether a target is the relay itself: one of this machine's addresses
// (every loopback address, 0.0.0.0, ::1 and :: among them) with one of the relay's
// own listening ports, and nothing else.

#include "endpoint/SelfTargetGuard.h"

#include <gtest/gtest.h>

#include <string>

namespace relvane::testing {
namespace {

constexpr uint16_t ListenPort = 26000;
constexpr uint16_t ChildPort = 27001;
const Ipv4Bytes InterfaceAddress{192, 0, 2, 5};

SocketAddress V4(const Ipv4Bytes& address) { return MakeIpv4Address(address, 0); }
SocketAddress V6(const char* text) { return MakeIpv6Address(ParseIpv6(text).value(), 0); }

struct TargetCase {
    const char* Name;
    SocketAddress Host;  // port 0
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
    SelfTargetGuard Guard{Ports, {InterfaceAddress}, {V6("2001:db8::5")}};
};

TEST_P(SelfTargetGuardTest, TellsTheRelayFromEveryOtherTarget) {
    SocketAddress target = GetParam().Host;
    target.SetPort(GetParam().Port);
    EXPECT_EQ(Guard.IsSelf(target), GetParam().Self);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfTargetGuardTest,
    ::testing::Values(TargetCase{"Loopback", V4({127, 0, 0, 1}), ListenPort, true},
                      TargetCase{"AnyLoopbackAddress", V4({127, 8, 9, 10}), ListenPort, true},
                      TargetCase{"Unspecified", V4({0, 0, 0, 0}), ListenPort, true},
                      TargetCase{"AnInterfaceAddress", V4(InterfaceAddress), ListenPort, true},
                      TargetCase{"AnotherOwnPort", V4({127, 0, 0, 1}), ChildPort, true},
                      TargetCase{"AnotherPortOfThisMachine", V4({127, 0, 0, 1}), 26001, false},
                      TargetCase{"AnInterfaceAddressAtAnotherPort", V4(InterfaceAddress), 27500, false},
                      TargetCase{"AnotherMachineAtAnOwnPort", V4({192, 0, 2, 6}), ListenPort, false},
                      TargetCase{"PortZeroIsNeverOwn", V4({127, 0, 0, 1}), 0, false},
                      TargetCase{"Ipv6Loopback", V6("::1"), ListenPort, true},
                      TargetCase{"Ipv6Unspecified", V6("::"), ListenPort, true},
                      TargetCase{"AnIpv6InterfaceAddress", V6("2001:db8::5"), ChildPort, true},
                      TargetCase{"AnotherIpv6Machine", V6("2001:db8::6"), ListenPort, false},
                      TargetCase{"Ipv6LoopbackAtAnotherPort", V6("::1"), 26001, false},
                      // ::2 is no loopback address, unlike 127.0.0.2.
                      TargetCase{"Ipv6NotLoopback", V6("::2"), ListenPort, false}),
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
