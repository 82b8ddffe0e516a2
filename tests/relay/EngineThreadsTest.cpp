// The engine's threads on their own: each started thread runs its work and
// is joined, the stop signal wakes every wait on it, and a thread or a
// signal the platform refuses is reported, never half-made.

#include "EngineThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "FailingFactory.h"

namespace relvane::testing {
namespace {

constexpr size_t Stack = 256 * 1024 * ThreadStackScale;

// Waits on the stop signal alone, as the resolver does between lookups.
void WaitForStop(const EngineThreads& threads) {
    WaitReadableHandles(nullptr, 0, threads.StopSignal(), -1);
}

TEST(EngineThreadsTest, StopAllWakesEveryThreadWaitingOnTheStopSignalAndJoinsIt) {
    FailingFactory factory;
    EngineThreads threads(factory);
    ASSERT_TRUE(threads.CanStop());
    std::atomic<int> woken{0};
    std::atomic<int> sawStopRequested{0};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(threads.Start(
            [&] {
                WaitForStop(threads);
                if (threads.StopRequested()) ++sawStopRequested;
                ++woken;
            },
            Stack));
    }
    EXPECT_FALSE(threads.StopRequested());
    threads.StopAll();  // returns only once every thread has ended
    EXPECT_EQ(woken.load(), 4);
    EXPECT_EQ(sawStopRequested.load(), 4);
    EXPECT_TRUE(threads.StopRequested());
    threads.StopAll();  // again: nothing left, nothing waits
}

TEST(EngineThreadsTest, ThreadsThatEndOnTheirOwnAreJoinedAndWhatTheirWorkHeldIsReleased) {
    FailingFactory factory;
    EngineThreads threads(factory);
    const auto held = std::make_shared<int>(7);
    std::atomic<int> ran{0};
    // Threads that end on their own, one after another, are joined as they go.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(threads.Start([held, &ran] { ++ran; }, Stack));
    threads.StopAll();
    EXPECT_EQ(ran.load(), 20);
    EXPECT_EQ(held.use_count(), 1);
}

TEST(EngineThreadsTest, AThreadThatCannotStartIsReportedAndItsWorkIsDroppedUnrun) {
    FailingFactory factory;
    EngineThreads threads(factory);
    factory.FailThreads(1);
    const auto held = std::make_shared<int>(7);
    std::atomic<bool> ran{false};
    EXPECT_FALSE(threads.Start([held, &ran] { ran = true; }, Stack));
    EXPECT_EQ(held.use_count(), 1);
    // The next one starts.
    EXPECT_TRUE(threads.Start([&ran] { ran = true; }, Stack));
    threads.StopAll();
    EXPECT_TRUE(ran.load());
}

TEST(EngineThreadsTest, WithoutAStopSignalTheThreadsCannotBeStoppedAndStopAllStillReturns) {
    FailingFactory factory;
    factory.FailWakeSignals(1);
    EngineThreads threads(factory);
    EXPECT_FALSE(threads.CanStop());
    EXPECT_EQ(threads.StopSignal(), nullptr);
    threads.StopAll();
    EXPECT_TRUE(threads.StopRequested());
}

TEST(EngineThreadsTest, TheDestructorStopsAndJoinsWhatIsLeft) {
    FailingFactory factory;
    std::atomic<bool> ended{false};
    {
        EngineThreads threads(factory);
        ASSERT_TRUE(threads.Start(
            [&] {
                WaitForStop(threads);
                ended = true;
            },
            Stack));
    }
    EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace relvane::testing
