// The engine's threads are its loops: however many players it carries, it
// makes no thread for any of them.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "FakeQuakeWorldServer.h"
#include "RelayFixture.h"
#include "StrictQuakeWorldClient.h"
#include "NetQuakeDatagrams.h"

namespace relvane::testing {
namespace {

// Threads of this process now, or nullopt where the system cannot tell.
std::optional<size_t> ThreadCount() {
#ifdef _WIN32
    return std::nullopt;  // Wine shows a Windows program /proc, but not its threads there
#endif
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    if (error) return std::nullopt;
    size_t count = 0;
    for (const auto& task : tasks) {
        (void)task;
        ++count;
    }
    return count;
}


class EngineThreadCountTest : public RelayFixture {
protected:
    void SetUp() override {
        if (!ThreadCount()) GTEST_SKIP() << "this system does not list a process's threads in /proc (Windows)";
        ThreadsBeforeEngine = *ThreadCount();
        RelayFixture::SetUp();
    }
    EngineSettings Settings() override {
        EngineSettings settings = RelayFixture::Settings();
        LiftLimitsPerHost(settings);  // 150 players from one address
        settings.EventLoops = Loops;
        return settings;
    }
    static constexpr int Loops = 2;
    size_t ThreadsBeforeEngine = 0;
    FakeQuakeWorldServer QwServer{"Relvane Threads Test"};
};

TEST_F(EngineThreadCountTest, ThreeHundredConnectionsAndSessionsAddNoThread) {
    // A dotted target is never looked up: the engine's threads are its loops alone.
    ASSERT_EQ(Engine->LoopCount(), static_cast<size_t>(Loops));
    // The listener's own host name was looked up at its set-up, on a thread
    // that the platform layer lets finish on its own: it may still be ending.
    const size_t threadsAtStart = ThreadsBeforeEngine + Loops;
    EXPECT_TRUE(Eventually([&] { return *ThreadCount() == threadsAtStart; })) << *ThreadCount();

    LoopbackPeer game;
    std::vector<std::unique_ptr<LoopbackPeer>> players;
    for (int i = 0; i < 150; ++i) {
        players.push_back(std::make_unique<LoopbackPeer>());
        ASSERT_TRUE(players.back()->SendTo(ListenPort, NetQuakeConnectRequest()));
        const std::optional<Received> request = Server.Receive();
        ASSERT_TRUE(request) << "player " << i;
        const uint16_t port = game.Port();
        ASSERT_TRUE(Server.SendTo(request->From, NetQuakeAcceptReply(port)));
        ASSERT_TRUE(players.back()->Receive()) << "player " << i;
    }
    Window.SetTarget("127.0.0.1", std::to_string(QwServer.Port()));
    std::vector<std::unique_ptr<StrictQuakeWorldClient>> qwPlayers;
    for (uint16_t i = 0; i < 150; ++i) {
        qwPlayers.push_back(std::make_unique<StrictQuakeWorldClient>(ListenPort, static_cast<uint16_t>(1000 + i)));
        ASSERT_TRUE(qwPlayers.back()->Connect()) << "QuakeWorld player " << i;
    }
    // The 300 players, and the QuakeWorld child that their connects started.
    EXPECT_EQ(Counters().Connections.load(), 301);
    EXPECT_TRUE(Eventually([&] { return *ThreadCount() == threadsAtStart; })) << *ThreadCount();
}

}  // namespace
}  // namespace relvane::testing
