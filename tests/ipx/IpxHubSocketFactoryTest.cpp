// Where a relay engine's sockets come from when it may be the IPX hub: IPX
// sockets from the hub while one is set, everything else from the factory
// it wraps.

#include <gtest/gtest.h>

#include <memory>

#include "RecordingWindow.h"
#include "ipx/IpxRelayNode.h"
#include "sockets/IpxHubSocketFactory.h"

namespace relvane::testing {
namespace {

// Counts what it is asked for and opens the platform's sockets.
class CountingFactory final : public EnginePlatform {
public:
    std::unique_ptr<DatagramSocket> OpenSocket(uint16_t family, SocketRole role, Ipv6Stack stack = Ipv6Stack::DualStack) override {
        ++Opened;
        return SystemEnginePlatform().OpenSocket(family, role, stack);
    }
    PlatformThread StartThread(std::function<void()> body, size_t stackBytes) override {
        return SystemEnginePlatform().StartThread(std::move(body), stackBytes);
    }
    std::unique_ptr<WakeSignal> OpenWakeSignal() override { return SystemEnginePlatform().OpenWakeSignal(); }

    int Opened = 0;
};

struct SocketCase {
    const char* Name;
    bool HubSet;
    uint16_t Family;
    bool FromHub;  // else from the wrapped factory
};

const SocketCase SocketCases[] = {
    {"Ipv4WithoutAHub", false, FamilyIpv4, false},
    {"IpxWithoutAHub", false, FamilyIpx, false},
    {"Ipv4WithAHub", true, FamilyIpv4, false},
    {"IpxWithAHub", true, FamilyIpx, true},
};

class IpxHubSocketFactoryTest : public ::testing::TestWithParam<SocketCase> {
protected:
    RecordingWindow Window;
    CountingFactory Inner;
    IpxHubSocketFactory Factory{Inner};
    std::unique_ptr<IpxTunnelHub> Hub = IpxTunnelHub::Open(IpxHubSettings{}, 8192, Window);
};

TEST_P(IpxHubSocketFactoryTest, OpensIpxSocketsOnTheHubsNodeAndEverythingElseThroughTheWrappedFactory) {
    const SocketCase& c = GetParam();
    ASSERT_TRUE(Hub);
    if (c.HubSet) Factory.SetHub(Hub.get());
    EXPECT_EQ(Factory.Hub(), c.HubSet ? Hub.get() : nullptr);

    const std::unique_ptr<DatagramSocket> socket = Factory.OpenSocket(c.Family, SocketRole::ListenerClient);
    EXPECT_EQ(Inner.Opened, c.FromHub ? 0 : 1);
    if (!c.FromHub) return;
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->Bind(IpxSocketAddress(IpxEnd{{}, IpxRelayNode::Node, 0x1234})));
    const std::optional<SocketAddress> local = socket->LocalAddress();
    ASSERT_TRUE(local);
    EXPECT_EQ(FormatIpxAddress(*local), "00000000:000000000001");
    EXPECT_EQ(local->IpxSocketNumber(), 0x1234);
    // The number is the hub node's now: a second socket cannot take it.
    const std::unique_ptr<DatagramSocket> second = Factory.OpenSocket(FamilyIpx, SocketRole::ConnectionClient);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->Bind(IpxSocketAddress(IpxEnd{{}, IpxRelayNode::Node, 0x1234})));
}

INSTANTIATE_TEST_SUITE_P(EachCase, IpxHubSocketFactoryTest, ::testing::ValuesIn(SocketCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(IpxHubSocketFactoryClearTest, ClearedHubGivesIpxBackToTheWrappedFactory) {
    RecordingWindow window;
    CountingFactory inner;
    IpxHubSocketFactory factory(inner);
    const std::unique_ptr<IpxTunnelHub> hub = IpxTunnelHub::Open(IpxHubSettings{}, 8192, window);
    ASSERT_TRUE(hub);
    factory.SetHub(hub.get());
    EXPECT_TRUE(factory.OpenSocket(FamilyIpx, SocketRole::ListenerClient));
    EXPECT_EQ(inner.Opened, 0);
    factory.SetHub(nullptr);
    factory.OpenSocket(FamilyIpx, SocketRole::ListenerClient);
    EXPECT_EQ(inner.Opened, 1);
}

}  // namespace
}  // namespace relvane::testing
