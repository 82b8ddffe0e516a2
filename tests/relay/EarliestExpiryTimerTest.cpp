// One timer for many expiries that only move later: armed for the earliest,
// moved when an earlier one appears, armed again each time it fires, and
// cancelled with its owner. Driven on a real loop; the expiries are the
// test's own.

#include "loop/EarliestExpiryTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LoopContext.h"
#include "RelayFixture.h"

namespace relvane::testing {
namespace {

using Clock = EarliestExpiryTimer::Clock;
using namespace std::chrono_literals;

// Named expiries, as a flow table keeps them; touched on the loop's thread only.
class Expiries {
public:
    void Set(const std::string& name, Clock::time_point when) { Due[name] = when; }
    std::optional<Clock::time_point> Next() const {
        std::optional<Clock::time_point> next;
        for (const auto& [name, when] : Due) next = next ? std::min(*next, when) : when;
        return next;
    }
    void ExpireDue() {
        ++Sweeps;
        const Clock::time_point now = Clock::now();
        for (auto entry = Due.begin(); entry != Due.end();) {
            if (entry->second > now) {
                ++entry;
                continue;
            }
            Expired.push_back(entry->first);
            entry = Due.erase(entry);
        }
    }

    std::map<std::string, Clock::time_point> Due;
    std::vector<std::string> Expired;
    int Sweeps = 0;
};

class EarliestExpiryTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Loops.Serving());
        ASSERT_TRUE(Loops.OnLoop([this] {
            Timer = std::make_unique<EarliestExpiryTimer>(
                Loops.Loop(), [this] { return Owned.Next(); }, [this] { Owned.ExpireDue(); });
        }));
    }
    void TearDown() override {
        ASSERT_TRUE(Loops.OnLoop([this] { Timer.reset(); }));
    }
    std::vector<std::string> ExpiredNow() {
        std::vector<std::string> expired;
        EXPECT_TRUE(Loops.OnLoop([&] { expired = Owned.Expired; }));
        return expired;
    }
    bool EventuallyExpired(const std::vector<std::string>& names) {
        return Eventually([&] { return ExpiredNow() == names; });
    }

    LoopContext Loops;
    Expiries Owned;
    std::unique_ptr<EarliestExpiryTimer> Timer;
};

TEST_F(EarliestExpiryTimerTest, ExpiriesEndInTheirOrderFromOneArm) {
    ASSERT_TRUE(Loops.OnLoop([&] {
        const Clock::time_point now = Clock::now();
        Owned.Set("later", now + 150ms);
        Owned.Set("first", now + 50ms);
        Timer->Arm();
    }));
    // The second comes from the timer armed again when the first fired.
    EXPECT_TRUE(EventuallyExpired({"first", "later"}));
}

TEST_F(EarliestExpiryTimerTest, AnExpiryThatMovedLaterAfterTheTimerWasArmedStillEndsWithNoOtherArm) {
    ASSERT_TRUE(Loops.OnLoop([&] {
        Owned.Set("flow", Clock::now() + 200ms);
        Timer->Arm();
    }));
    // Its owner was heard from: the expiry moves later, which costs no timer
    // work. The timer fires for the old time, finds nothing due, and must arm
    // itself for the new one: nothing else will.
    ASSERT_TRUE(Loops.OnLoop([&] { Owned.Set("flow", Clock::now() + 400ms); }));
    EXPECT_TRUE(EventuallyExpired({"flow"}));
    int sweeps = 0;
    ASSERT_TRUE(Loops.OnLoop([&] { sweeps = Owned.Sweeps; }));
    EXPECT_GE(sweeps, 1);
}

TEST_F(EarliestExpiryTimerTest, AnEarlierExpiryMovesTheTimerForward) {
    ASSERT_TRUE(Loops.OnLoop([&] {
        Owned.Set("distant", Clock::now() + std::chrono::hours(1));
        Timer->Arm();
        Owned.Set("near", Clock::now() + 20ms);
        Timer->Arm();
    }));
    EXPECT_TRUE(EventuallyExpired({"near"}));
}

TEST_F(EarliestExpiryTimerTest, NothingToExpireArmsNothing) {
    ASSERT_TRUE(Loops.OnLoop([&] { Timer->Arm(); }));
    // A witness timer on the same loop, well after any arm could have fired.
    bool witnessed = false;
    ASSERT_TRUE(Loops.OnLoop([&] { Loops.Loop().RunAt(Clock::now() + 50ms, [&] { witnessed = true; }); }));
    ASSERT_TRUE(Eventually([&] {
        bool seen = false;
        Loops.OnLoop([&] { seen = witnessed; });
        return seen;
    }));
    int sweeps = -1;
    ASSERT_TRUE(Loops.OnLoop([&] { sweeps = Owned.Sweeps; }));
    EXPECT_EQ(sweeps, 0);
}

TEST_F(EarliestExpiryTimerTest, ADestroyedTimerNeverFires) {
    ASSERT_TRUE(Loops.OnLoop([&] {
        Owned.Set("flow", Clock::now() + 30ms);
        Timer->Arm();
        Timer.reset();
    }));
    bool witnessed = false;
    ASSERT_TRUE(Loops.OnLoop([&] { Loops.Loop().RunAt(Clock::now() + 100ms, [&] { witnessed = true; }); }));
    ASSERT_TRUE(Eventually([&] {
        bool seen = false;
        Loops.OnLoop([&] { seen = witnessed; });
        return seen;
    }));
    EXPECT_TRUE(ExpiredNow().empty());
}

}  // namespace
}  // namespace relvane::testing
