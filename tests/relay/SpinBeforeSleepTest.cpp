// When an endpoint looks for datagrams before it sleeps: only while its
// waits end within the window, never after a wait that lasted longer.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "loop/SpinBeforeSleep.h"

namespace relvane::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

struct WaitCase {
    const char* Name;
    std::vector<SpinBeforeSleep::Clock::duration> Waits;  // in order
    microseconds ExpectedLook;                            // after the last of them
};

class SpinBeforeSleepTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(SpinBeforeSleepTest, LooksOnlyAfterAShortWait) {
    SpinBeforeSleep spin;
    for (const SpinBeforeSleep::Clock::duration wait : GetParam().Waits) spin.Waited(wait);
    EXPECT_EQ(spin.NextLook(), GetParam().ExpectedLook);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SpinBeforeSleepTest,
    ::testing::Values(
        WaitCase{"NothingYet", {}, 0us},
        WaitCase{"ReplyWithinMicroseconds", {12us}, SpinBeforeSleep::Window},
        WaitCase{"ExactlyTheWindow", {SpinBeforeSleep::Window}, SpinBeforeSleep::Window},
        WaitCase{"JustOverTheWindow", {SpinBeforeSleep::Window + 1us}, 0us},
        // Game traffic across a network: a datagram every few milliseconds.
        WaitCase{"GameTrafficAcrossANetwork", {14ms, 14ms, 20ms}, 0us},
        // A short wait among long ones opens the window for one look; the
        // look that finds nothing and the sleep after it close it again.
        WaitCase{"OneShortWaitAmongLongOnes", {14ms, 3us, 14ms}, 0us},
        WaitCase{"BurstAfterSilence", {30s, 5us, 8us}, SpinBeforeSleep::Window}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.Name; });

TEST(SpinBeforeSleepLookInVainTest, ALookThatFoundNothingClosesTheWindowForAFewWaits) {
    SpinBeforeSleep spin;
    spin.Waited(5us);
    ASSERT_EQ(spin.NextLook(), SpinBeforeSleep::Window);
    spin.LookedInVain();
    for (int wait = 0; wait < SpinBeforeSleep::WaitsAfterALookInVain; ++wait) {
        spin.Waited(5us);  // short waits, which would open it otherwise
        EXPECT_EQ(spin.NextLook(), 0us) << "wait " << wait;
    }
    spin.Waited(5us);
    EXPECT_EQ(spin.NextLook(), SpinBeforeSleep::Window);
}

}  // namespace
}  // namespace relvane::testing
