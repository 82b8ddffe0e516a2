// The budget of new flows per source host: a LAN party opens all it needs,
// a loop between two relays runs out. Time is given.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "limits/NewFlowBudget.h"

namespace relvane {
namespace {

using Clock = NewFlowBudget::Clock;
using std::chrono::microseconds;
using std::chrono::seconds;
const Clock::time_point Start = Clock::time_point{} + std::chrono::hours(1);

// Opened is the count the case expects to be admitted; the check below also accepts one fewer.
struct Case {
    const char* Name;
    int Flows;             // from one host, evenly over Span
    Clock::duration Span;
    int Opened;
};

TEST(NewFlowBudgetTest, AHostOpensItsBurstAtOnceThenItsRate) {
    const Case cases[] = {
        {"a LAN party: 16 players, browsing and joining", 32, seconds(1), 32},
        {"the whole burst at once", 128, microseconds(0), 128},
        {"beyond the burst at once", 1000, microseconds(0), 128},
        {"a loop for 10 s", 100000, seconds(10), 128 + 32 * 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RelayCounters counters;
        NewFlowBudget budget(NewFlowBudget::DefaultRate, counters, seconds(60), NewFlowBudget::DefaultSlots, 1);
        int opened = 0;
        for (int i = 0; i < c.Flows; ++i) {
            // Span is a Clock::duration, so flow i arrives at a fine-grained fraction of the span
            // rather than a whole second. In the loop case, 100000 flows over 10 s arrive one
            // every 100 µs, and the last comes just before 10 s. Up to 128 + 32 × 10 = 448 may
            // then open, and a count taken at that instant can land one short. With a zero span,
            // every flow arrives at Start.
            const Clock::time_point at = Start + c.Span * i / c.Flows;
            opened += budget.Admit(MakeIpv4Address({192, 0, 2, 1}, uint16_t(1024 + i % 60000)), at,
                                   [](const std::string&) {}) ? 1 : 0;
        }
        EXPECT_LE(opened, c.Opened);
        EXPECT_GE(opened, c.Opened - 1);
        // Each refusal is counted twice: in the shared RelayCounters and in the budget's own
        // Refused().
        EXPECT_EQ(counters.NewFlowsRefused.load(), uint64_t(c.Flows - opened));
        EXPECT_EQ(budget.Refused(), uint64_t(c.Flows - opened));
    }
}

TEST(NewFlowBudgetTest, ARelayLoopStopsAndIsLoggedOnce) {
    // Two relays pass one datagram back and forth: each hop is a new flow
    // on the other, from the other's host, one every few microseconds.
    RelayCounters counters;
    NewFlowBudget a(NewFlowBudget::DefaultRate, counters, seconds(60), NewFlowBudget::DefaultSlots, 1);
    NewFlowBudget b(NewFlowBudget::DefaultRate, counters, seconds(60), NewFlowBudget::DefaultSlots, 2);
    const SocketAddress hostA = MakeIpv4Address({192, 0, 2, 1}, 0);
    const SocketAddress hostB = MakeIpv4Address({192, 0, 2, 2}, 0);
    std::vector<std::string> lines;
    auto log = [&lines](const std::string& line) { lines.push_back(line); };
    int hops = 0;
    Clock::time_point now = Start;
    // Hops alternate between the relays every 20 µs, so each relay sees a new flow every 40 µs.
    // That is far above 32 a second, so each relay spends its burst of 128 before any real refill,
    // which gives at least 2 × 128 hops.
    for (bool atA = true; hops < 100000; atA = !atA, ++hops, now += microseconds(20)) {
        NewFlowBudget& relay = atA ? a : b;
        SocketAddress from = atA ? hostB : hostA;
        from.SetPort(uint16_t(2000 + hops % 50000));
        // The first refusal ends the loop, so only one relay ever refuses and logs.
        if (!relay.Admit(from, now, log)) break;
    }
    EXPECT_LT(hops, 100000);
    EXPECT_GE(hops, 2 * 128);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("New flows from 192.0.2.", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("refused: more than 128 at once or 32 a second"), std::string::npos) << lines[0];
}

// Flooding one host's budget at a single instant leaves another host's budget untouched.
TEST(NewFlowBudgetTest, AnotherHostIsNotHeldByAFlooder) {
    RelayCounters counters;
    NewFlowBudget budget(NewFlowBudget::DefaultRate, counters, seconds(60), NewFlowBudget::DefaultSlots, 1);
    for (int i = 0; i < 1000; ++i)
        budget.Admit(MakeIpv4Address({192, 0, 2, 1}, uint16_t(1024 + i)), Start, [](const std::string&) {});
    EXPECT_TRUE(budget.Admit(MakeIpv4Address({192, 0, 2, 2}, 1024), Start, [](const std::string&) {}));
}

TEST(NewFlowBudgetTest, RefusalsAreCountedEachMinuteWhileTheyGoOn) {
    RelayCounters counters;
    NewFlowBudget budget({1, 1}, counters, seconds(60), NewFlowBudget::DefaultSlots, 1);
    std::vector<std::string> lines;
    auto log = [&lines](const std::string& line) { lines.push_back(line); };
    // Of 11 flows at one instant, one opens, the first refusal is logged at once, and the other 9
    // are held for the minute's count.
    for (int i = 0; i < 11; ++i) budget.Admit(MakeIpv4Address({192, 0, 2, 1}, 5000), Start, log);
    EXPECT_EQ(lines.size(), 1u);
    // Sixty seconds matches the interval given to the constructor, so the count of 9 falls due
    // here.
    budget.TakeDueLines(Start + seconds(60), log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "New flows from 192.0.2.1 refused in the last minute: 9");
}

}  // namespace
}  // namespace relvane
