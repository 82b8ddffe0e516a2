// A target that is the relay itself (one of its own addresses with one of
// its own listening ports) is refused, whether the window, the settings or
// remote control set it: one line says so, and nothing is forwarded.

#include <gtest/gtest.h>

#include <algorithm>

#include "RelayFixture.h"

namespace relvane::testing {
namespace {

class SelfTargetTest : public RelayFixture {
protected:
    std::string RefusalLine(const std::string& address, uint16_t port) {
        return "Target " + address + " Port " + std::to_string(port) +
               " is this relay's own listening port: nothing is forwarded there";
    }
    size_t CountOf(const std::string& line) {
        const std::vector<std::string> lines = Window.Lines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // Sends count game datagrams from the client and then, with the target
    // back on the fake server, one more that must arrive there first.
    void SendThenRestoreTarget(int count) {
        const int before = Counters().ClientPackets.load();
        for (int i = 0; i < count; ++i) ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0x01, i})));
        // Every one of them taken, with the target of then, before it changes.
        ASSERT_TRUE(Eventually([&] { return Counters().ClientPackets.load() == before + count; }));
        Window.SetTarget("127.0.0.1", std::to_string(Server.Port()));
        ASSERT_TRUE(Client.SendTo(ListenPort, Bytes({0x02})));
        const std::optional<Received> atServer = Server.Receive();
        ASSERT_TRUE(atServer);
        EXPECT_EQ(atServer->Data, Bytes({0x02}));  // none of the refused ones went anywhere
    }
};

struct OwnTarget {
    const char* Name;
    const char* Address;
    bool ChildPort;  // the QuakeWorld child's port, else the listening port
};

class SelfTargetFromTheWindowTest : public SelfTargetTest, public ::testing::WithParamInterface<OwnTarget> {};

TEST_P(SelfTargetFromTheWindowTest, IsRefusedWithOneLineAndNothingForwarded) {
    const uint16_t port = GetParam().ChildPort ? ChildPort : ListenPort;
    Window.SetTarget(GetParam().Address, std::to_string(port));
    ASSERT_NO_FATAL_FAILURE(SendThenRestoreTarget(20));
    EXPECT_EQ(CountOf(RefusalLine(GetParam().Address, port)), 1u);
}

INSTANTIATE_TEST_SUITE_P(Targets, SelfTargetFromTheWindowTest,
                         ::testing::Values(OwnTarget{"Loopback", "127.0.0.1", false},
                                           OwnTarget{"OtherLoopback", "127.0.0.2", false},
                                           OwnTarget{"Unspecified", "0.0.0.0", false},
                                           OwnTarget{"ChildPort", "127.0.0.1", true}),
                         [](const ::testing::TestParamInfo<OwnTarget>& info) { return std::string(info.param.Name); });

TEST_F(SelfTargetTest, SetByRemoteControlIsRefusedTheSameWay) {
    const Datagram set = Bytes({0xA0, 0, 0x0B, 0, 1, 127, 0, 0, 1, ListenPort & 0xFF, ListenPort >> 8});
    ASSERT_TRUE(Client.SendTo(ListenPort, set));
    ASSERT_TRUE(Client.Receive());  // the set's reply
    ASSERT_EQ(Window.ServerText(), "127.0.0.1");
    ASSERT_NO_FATAL_FAILURE(SendThenRestoreTarget(5));
    EXPECT_EQ(CountOf(RefusalLine("127.0.0.1", ListenPort)), 1u);
}

TEST_F(SelfTargetTest, AnotherPortOfThisMachineIsNoSelfTarget) {
    // The fake server is on this machine too: only the relay's own ports are refused.
    const std::optional<Received> atServer = RelayToServer(Bytes({0x01}));
    ASSERT_TRUE(atServer);
    const std::vector<std::string> lines = Window.Lines();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("Target ", 0) == 0; }));
}

}  // namespace
}  // namespace relvane::testing
