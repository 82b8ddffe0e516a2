// The token bucket: Burst at once, then PerSecond on average; a quiet one
// fills up again. Time is given.

#include <gtest/gtest.h>

#include <vector>

#include "limits/TokenBucket.h"

namespace relvane {
namespace {

using Clock = TokenBucket::Clock;
using std::chrono::milliseconds;
const Clock::time_point Start = Clock::time_point{} + std::chrono::hours(1);

struct Case {
    const char* Name;
    BucketRate Rate;
    std::vector<int> EventsAtMs;  // each at Start + that many milliseconds
    int Allowed;
};

std::vector<int> Evenly(int count, int spacingMs, int fromMs = 0) {
    std::vector<int> times;
    for (int i = 0; i < count; ++i) times.push_back(fromMs + i * spacingMs);
    return times;
}

TEST(TokenBucketTest, LetsTheBurstThroughAtOnceThenTheRate) {
    std::vector<int> burstThenQuietThenBurst = Evenly(10, 0);
    for (int t : Evenly(10, 0, 5000)) burstThenQuietThenBurst.push_back(t);
    const Case cases[] = {
        {"burst at once", {2, 5}, Evenly(20, 0), 5},
        {"burst 0 counts as 1", {2, 0}, Evenly(5, 0), 1},
        {"50 a second for 4 s at 2/s, burst 32", {2, 32}, Evenly(200, 20), 32 + 7},
        {"exactly the rate is never refused", {10, 1}, Evenly(50, 100), 50},
        {"twice the rate gets half", {10, 1}, Evenly(100, 50), 50},
        {"a quiet bucket fills up again", {2, 5}, burstThenQuietThenBurst, 10},
        {"no rate: no limit", {0, 0}, Evenly(1000, 0), 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TokenBucket bucket;
        int allowed = 0;
        for (int t : c.EventsAtMs) allowed += bucket.TryTake(c.Rate, Start + milliseconds(t)) ? 1 : 0;
        EXPECT_EQ(allowed, c.Allowed);
    }
}

TEST(TokenBucketTest, CanTakeChangesNothingAndAFullBucketSaysSo) {
    const BucketRate rate{1, 2};
    TokenBucket bucket;
    EXPECT_TRUE(bucket.IsFull(Start));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(bucket.CanTake(rate, Start));
    bucket.Take(rate, Start);
    EXPECT_FALSE(bucket.IsFull(Start));
    EXPECT_TRUE(bucket.TryTake(rate, Start));
    EXPECT_FALSE(bucket.CanTake(rate, Start));
    EXPECT_TRUE(bucket.CanTake(rate, Start + milliseconds(1000)));
    EXPECT_TRUE(bucket.IsFull(Start + milliseconds(2000)));
}

}  // namespace
}  // namespace relvane
