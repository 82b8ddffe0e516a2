// The bound on log lines caused by untrusted input. Time is given.

#include <gtest/gtest.h>

#include "ipx/LogLineLimiter.h"

namespace relvane {
namespace {

using Clock = LogLineLimiter::Clock;
using std::chrono::seconds;

TEST(LogLineLimiterTest, OneLinePerKeyPerInterval) {
    LogLineLimiter limiter("notice", seconds(60), 10);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(limiter.Admit("a", "a1", start), "a1");
    EXPECT_EQ(limiter.Admit("a", "a2", start + seconds(59)), std::nullopt);
    EXPECT_EQ(limiter.Admit("b", "b1", start + seconds(59)), "b1");
    EXPECT_EQ(limiter.Admit("a", "a3", start + seconds(60)), "a3");
}

TEST(LogLineLimiterTest, OverallBoundGivesOneNoticeThenSilenceUntilTheNextInterval) {
    LogLineLimiter limiter("notice", seconds(60), 3);
    const Clock::time_point start = Clock::now();
    for (int key = 0; key < 3; ++key)
        EXPECT_EQ(limiter.Admit(std::to_string(key), "line", start + seconds(key)), "line");
    EXPECT_EQ(limiter.Admit("3", "line", start + seconds(3)), "notice");
    EXPECT_EQ(limiter.Admit("4", "line", start + seconds(4)), std::nullopt);
    EXPECT_EQ(limiter.Admit("5", "line", start + seconds(60)), "line");
}

TEST(LogLineLimiterTest, KeysBeyondTheirBoundAreHeldBackNotForgotten) {
    LogLineLimiter limiter("notice", seconds(60), 100, 2);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(limiter.Admit("a", "line", start), "line");
    EXPECT_EQ(limiter.Admit("b", "line", start), "line");
    EXPECT_EQ(limiter.Admit("c", "line", start), "notice");
    EXPECT_EQ(limiter.Admit("d", "line", start), std::nullopt);
    EXPECT_EQ(limiter.Admit("a", "again", start + seconds(1)), std::nullopt);  // still remembered
    EXPECT_EQ(limiter.Admit("c", "line", start + seconds(61)), "line");        // old keys made room
}

// The hub decides with numeric keys and makes its line only for Write.
TEST(LogLineLimiterTest, NumericKeysGiveAVerdictBeforeAnyLineIsMade) {
    using Verdict = LogLineLimiter::Verdict;
    LogLineLimiter limiter("notice", seconds(60), 2);
    const Clock::time_point start = Clock::now();
    struct Step {
        uint64_t Key;
        int At;  // seconds after start
        Verdict Expected;
    };
    const Step steps[] = {
        {1, 0, Verdict::Write},  {1, 1, Verdict::Quiet},   {2, 1, Verdict::Write},
        {3, 2, Verdict::Notice}, {4, 3, Verdict::Quiet},   {1, 60, Verdict::Write},
    };
    for (const Step& step : steps)
        EXPECT_EQ(limiter.Admit(step.Key, start + seconds(step.At)), step.Expected) << "key " << step.Key << " at " << step.At;
    EXPECT_EQ(limiter.Notice(), "notice");
}

}  // namespace
}  // namespace relvane
