// The hand-over of request threads to the UI thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "UiHandOver.h"

using relvane::remote::UiHandOver;
using namespace std::chrono_literals;

namespace {

// Counts wake-ups, so that the test thread (the UI thread) runs the work.
struct Wakes {
    std::mutex Lock;
    std::condition_variable Changed;
    int Count = 0;
    // Counts under the lock before notifying, so WaitFor sees wakes that came before it waited.
    void Wake() {
        std::lock_guard lock(Lock);
        ++Count;
        Changed.notify_all();
    }
    // True once count wakes are seen, false after 10 s without them.
    bool WaitFor(int count) {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, 10s, [&] { return Count >= count; });
    }
};

TEST(UiHandOverTest, WorkRunsOnTheUiThreadWhileTheCallerWaits) {
    Wakes wakes;
    // Built on the test thread, which these tests treat as the UI thread; the callback only
    // records that work waits.
    UiHandOver handOver([&] { wakes.Wake(); });
    std::atomic<bool> ranOnUi{false};
    std::future<bool> caller = std::async(std::launch::async, [&] {
        // Run is called off the UI thread, so it blocks until the work runs; OnUiThread inside
        // records where it ran.
        return handOver.Run([&] { ranOnUi = handOver.OnUiThread(); });
    });
    ASSERT_TRUE(wakes.WaitFor(1));
    EXPECT_EQ(caller.wait_for(0s), std::future_status::timeout);  // held until the UI ran it
    handOver.RunPending();
    ASSERT_EQ(caller.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(caller.get());
    EXPECT_TRUE(ranOnUi.load());
}

TEST(UiHandOverTest, OnTheUiThreadWorkRunsAtOnce) {
    UiHandOver handOver([] {});
    bool ran = false;
    // From the thread that built the hand-over, Run runs the work itself and returns true.
    EXPECT_TRUE(handOver.Run([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(UiHandOverTest, CloseReleasesAWaitingCallerAndDropsItsWork) {
    Wakes wakes;
    UiHandOver handOver([&] { wakes.Wake(); });
    bool ran = false;
    std::future<bool> caller = std::async(std::launch::async, [&] { return handOver.Run([&] { ran = true; }); });
    ASSERT_TRUE(wakes.WaitFor(1));
    // Close makes the blocked Run return false; the dropped work never runs, and a later Run
    // returns false without waiting.
    handOver.Close();
    ASSERT_EQ(caller.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(caller.get());
    handOver.RunPending();
    EXPECT_FALSE(ran);
    std::future<bool> later = std::async(std::launch::async, [&] { return handOver.Run([&] { ran = true; }); });
    ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(later.get());
}

}  // namespace
