/*
 * Checks the timer queue. RunDue runs every timer due by the given time, earliest first, with
 * equal deadlines in the order added. Next reports the earliest deadline left, and Cancel keeps a
 * timer from running.
 */
#include "loop/DeadlineQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace relvane {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineQueue::Clock;

TEST(DeadlineQueueTest, RunsWhatIsDueEarliestFirstAndKeepsTheRest) {
    DeadlineQueue timers;
    const Clock::time_point start{};
    std::vector<std::string> ran;
    timers.Add(start + 30ms, [&] { ran.push_back("30"); });
    timers.Add(start + 10ms, [&] { ran.push_back("10"); });
    timers.Add(start + 10ms, [&] { ran.push_back("10 again"); });  // same time: in the order added
    timers.Add(start + 50ms, [&] { ran.push_back("50"); });
    // At 30ms the timers at 10, 10 and 30 are due; only the 50ms one stays, so Size is 1.
    timers.RunDue(start + 30ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"10", "10 again", "30"}));
    EXPECT_EQ(timers.Next(), start + 50ms);
    EXPECT_EQ(timers.Size(), 1u);
}

TEST(DeadlineQueueTest, ACancelledTimerNeverRunsAndCancellingTwiceIsHarmless) {
    DeadlineQueue timers;
    const Clock::time_point start{};
    int ran = 0;
    const DeadlineQueue::TimerId first = timers.Add(start + 1ms, [&] { ran += 1; });
    timers.Add(start + 2ms, [&] { ran += 10; });
    timers.Cancel(first);
    timers.Cancel(first);
    timers.RunDue(start + 5ms);
    EXPECT_EQ(ran, 10);
    // With the cancelled timer dropped and the other one run, nothing is left, so Next has no
    // value.
    EXPECT_FALSE(timers.Next().has_value());
}

TEST(DeadlineQueueTest, ATimerMayArmAnotherThatIsAlreadyDue) {
    // The way a timer re-arms itself: armed from inside its own run.
    DeadlineQueue timers;
    const Clock::time_point start{};
    std::vector<int> ran;
    timers.Add(start + 1ms, [&] {
        ran.push_back(1);
        timers.Add(start + 2ms, [&] { ran.push_back(2); });
        timers.Add(start + 9ms, [&] { ran.push_back(9); });
    });
    // The 2ms timer armed during this run is already due at 3ms and runs in the same RunDue; the
    // 9ms one waits.
    timers.RunDue(start + 3ms);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(timers.Next(), start + 9ms);
}

}  // namespace
}  // namespace relvane
