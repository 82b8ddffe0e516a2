// The relay engine as its owner starts it: without a wake-up descriptor
// nothing starts, and its connection limit fits the descriptors it may hold.

#include "RelayEngine.h"

#include <gtest/gtest.h>

#include "DescriptorLimit.h"
#include "FailingFactory.h"
#include "RecordingWindow.h"

namespace relvane::testing {
namespace {

TEST(RelayEngineStartTest, WithoutAWakeUpDescriptorNothingStartsAndTheErrorIsShown) {
    // Endpoints that could never be woken would make the program's end hang.
    RecordingWindow window;
    FailingFactory factory;
    factory.FailWakeSignals(1);
    RelayEngine engine(window, EngineSettings(), factory);
    EXPECT_FALSE(engine.CanStart());
    EXPECT_EQ(engine.StartListener(FamilyIpv4, 0), 0);
    EXPECT_EQ(engine.RunningEndpoints(), 0);
    ASSERT_EQ(window.ErrorBoxes().size(), 1u);
    EXPECT_EQ(window.ErrorBoxes()[0].rfind("Error : Can't create wake-up descriptor", 0), 0u) << window.ErrorBoxes()[0];
    engine.Shutdown();  // returns: there is nothing to wait for
}

TEST(RelayEngineStartTest, MaxConnectionsIsLoweredToWhatTheDescriptorsCanHold) {
    if (!RaiseDescriptorLimit()) GTEST_SKIP() << "this system has no descriptor limit (Windows): nothing lowers MaxConnections";
    RecordingWindow window;
    EngineSettings settings;
    settings.MaxConnections = 2'000'000'000;  // no process may hold 4e9 descriptors
    RelayEngine engine(window, settings);
    EXPECT_LT(engine.ConnectionLimit(), settings.MaxConnections);
    EXPECT_GT(engine.ConnectionLimit(), 0);
    ASSERT_EQ(window.Lines().size(), 1u);
    EXPECT_EQ(window.Lines()[0].rfind("MaxConnections lowered to " + std::to_string(engine.ConnectionLimit()), 0), 0u)
        << window.Lines()[0];
    // An IPX connection behind the hub holds three descriptors, not two.
    RecordingWindow withHubWindow;
    EngineSettings withHub = settings;
    withHub.IpxHub = IpxHubSettings{};
    RelayEngine hubEngine(withHubWindow, withHub);
    EXPECT_LT(hubEngine.ConnectionLimit(), engine.ConnectionLimit());
    EXPECT_LE(int64_t{hubEngine.ConnectionLimit()} * 3, int64_t{engine.ConnectionLimit()} * 2 + 1);
    EXPECT_GE(int64_t{hubEngine.ConnectionLimit()} * 3 + 3, int64_t{engine.ConnectionLimit()} * 2);
    // The default fits: nothing to say.
    RecordingWindow quiet;
    RelayEngine usual(quiet, EngineSettings());
    EXPECT_EQ(usual.ConnectionLimit(), 512);
    EXPECT_TRUE(quiet.Lines().empty());
}

}  // namespace
}  // namespace relvane::testing
