// The budget for queries whose answers outgrow them: per address, per
// network and for everyone. Time is given; the figures are those the relay
// promises with its defaults.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "limits/QueryBudget.h"

namespace relvane {
namespace {

using Clock = QueryBudget::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
const Clock::time_point Start = Clock::time_point{} + std::chrono::hours(1);

SocketAddress Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 27001) {
    return MakeIpv4Address({a, b, c, d}, port);
}

class QueryBudgetTest : public ::testing::Test {
protected:
    bool Ask(const SocketAddress& source, Clock::time_point at) {
        return Budget.Admit(source, at, [this](const std::string& line) { Lines.push_back(line); });
    }

    RelayCounters Counters;
    QueryBudget Budget{QueryBudgetSettings{}, Counters, seconds(60), QueryBudget::DefaultSlots, 1};
    std::vector<std::string> Lines;
};

TEST_F(QueryBudgetTest, OneAddressAskingFiftyASecondForFourSecondsGetsAtMostTenAnswersASecond) {
    const SocketAddress flooder = Address(198, 51, 100, 7);
    const SocketAddress browser = Address(203, 0, 113, 9);
    int flooderAnswers = 0;
    int browserAnswers = 0;
    for (int i = 0; i < 200; ++i) {
        const Clock::time_point at = Start + milliseconds(20 * i);
        flooderAnswers += Ask(flooder, at) ? 1 : 0;
        // A browser on another network asks once a second meanwhile.
        if (i % 50 == 0) browserAnswers += Ask(browser, at + milliseconds(5)) ? 1 : 0;
    }
    EXPECT_LE(flooderAnswers, 40);  // 10 a second over 4 s, the burst included
    EXPECT_GE(flooderAnswers, 32);  // its burst first
    EXPECT_EQ(browserAnswers, 4);
    EXPECT_EQ(Budget.Dropped(), uint64_t(200 - flooderAnswers));
    EXPECT_EQ(Counters.QueriesDropped.load(), Budget.Dropped());
}

TEST_F(QueryBudgetTest, SixteenPlayersBehindOneAddressBrowseAtOnce) {
    int answers = 0;
    for (uint16_t player = 0; player < 16; ++player) answers += Ask(Address(192, 0, 2, 1, 27001 + player), Start) ? 1 : 0;
    // and a full query of one server: its information, 15 rules.
    for (int query = 0; query < 16; ++query) answers += Ask(Address(192, 0, 2, 1, 5000), Start + milliseconds(10)) ? 1 : 0;
    EXPECT_EQ(answers, 32);
    EXPECT_TRUE(Lines.empty());
}

struct NetworkCase {
    const char* Name;
    int Sources;           // hosts of 198.51.100.0/24
    int QueriesEach;       // all at Start
    int MaxAnswered;
};

TEST_F(QueryBudgetTest, ManySourcesOfOneNetworkShareItsBudget) {
    const NetworkCase cases[] = {
        {"254 hosts, 5 each", 254, 5, 64},
        {"4 hosts, 40 each", 4, 40, 64},
        {"2 hosts, 40 each", 2, 40, 64},
    };
    for (const NetworkCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RelayCounters counters;
        QueryBudget budget(QueryBudgetSettings{}, counters, seconds(60), QueryBudget::DefaultSlots, 1);
        int answered = 0;
        for (int host = 1; host <= c.Sources; ++host)
            for (int q = 0; q < c.QueriesEach; ++q)
                answered += budget.Admit(Address(198, 51, 100, uint8_t(host)), Start, [](const std::string&) {}) ? 1 : 0;
        EXPECT_EQ(answered, c.MaxAnswered);
        EXPECT_EQ(counters.QueriesDropped.load(), uint64_t(c.Sources * c.QueriesEach - answered));
        // Another network is not held by this one.
        EXPECT_TRUE(budget.Admit(Address(198, 51, 101, 1), Start, [](const std::string&) {}));
    }
}

TEST_F(QueryBudgetTest, EveryoneTogetherHaveACeiling) {
    QueryBudgetSettings settings;
    settings.InAll = {10, 20};
    QueryBudget budget(settings, Counters, seconds(60), QueryBudget::DefaultSlots, 1);
    int answered = 0;
    for (int network = 0; network < 100; ++network)
        answered += budget.Admit(Address(10, uint8_t(network), 0, 1), Start, [](const std::string&) {}) ? 1 : 0;
    EXPECT_EQ(answered, 20);
}

TEST_F(QueryBudgetTest, AQueryDroppedByOneBudgetCostsNothingInTheOthers) {
    // The flooder's own budget is spent; its network's must not be, or its
    // neighbour would pay for it.
    for (int q = 0; q < 1000; ++q) Ask(Address(198, 51, 100, 7), Start);
    int neighbour = 0;
    for (int q = 0; q < 32; ++q) neighbour += Ask(Address(198, 51, 100, 8), Start) ? 1 : 0;
    EXPECT_EQ(neighbour, 32);
}

TEST_F(QueryBudgetTest, AQueryDroppedByTheCeilingCostsTheAskerNothing) {
    // The ceiling lets one through each 100 ms; the asker's own budget is 3.
    QueryBudgetSettings settings;
    settings.PerSource = {1, 3};
    settings.InAll = {10, 1};
    QueryBudget budget(settings, Counters, seconds(60), QueryBudget::DefaultSlots, 1);
    auto ask = [&budget](Clock::time_point at) {
        return budget.Admit(Address(198, 51, 100, 7), at, [](const std::string&) {});
    };
    EXPECT_TRUE(ask(Start));
    EXPECT_FALSE(ask(Start));  // over the ceiling
    EXPECT_FALSE(ask(Start));
    // Its own budget still holds two.
    EXPECT_TRUE(ask(Start + milliseconds(200)));
    EXPECT_TRUE(ask(Start + milliseconds(400)));
}

TEST_F(QueryBudgetTest, DropsAreLoggedOnceAtFirstThenCountedEachMinute) {
    for (int q = 0; q < 100; ++q) Ask(Address(198, 51, 100, 7), Start);
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0],
              "Queries from 198.51.100.7 dropped: over the query budget of this address (a count follows each "
              "minute they go on)");
    ASSERT_TRUE(Budget.NextDue().has_value());
    EXPECT_EQ(*Budget.NextDue(), Start + seconds(60));
    Budget.TakeDueLines(Start + seconds(60), [this](const std::string& line) { Lines.push_back(line); });
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[1], "Queries from 198.51.100.7 dropped in the last minute: 67");  // 100 less its 32 and the first
}

TEST_F(QueryBudgetTest, TheFirstLineNamesTheBudgetThatWasSpent) {
    for (int host = 1; host <= 10; ++host)
        for (int q = 0; q < 32; ++q) Ask(Address(198, 51, 100, uint8_t(host)), Start);
    ASSERT_FALSE(Lines.empty());
    EXPECT_EQ(Lines[0],
              "Queries from 198.51.100.3 dropped: over the query budget of its network 198.51.100.0/24 (a count "
              "follows each minute they go on)");
}

TEST_F(QueryBudgetTest, NoRateMeansNoLimit) {
    QueryBudgetSettings settings;
    settings.PerSource = {0, 0};
    settings.PerNetwork = {0, 0};
    settings.InAll = {0, 0};
    QueryBudget budget(settings, Counters, seconds(60), 8, 1);
    int answered = 0;
    for (int q = 0; q < 5000; ++q) answered += budget.Admit(Address(198, 51, 100, 7), Start, [](const std::string&) {}) ? 1 : 0;
    EXPECT_EQ(answered, 5000);
}

TEST_F(QueryBudgetTest, AFloodOfAddressesInATinyTableStillKeepsEachNetworkToItsBudget) {
    // 8 places: every host pushes another out and starts afresh, but the
    // networks' buckets, and everyone's, still hold.
    QueryBudget budget(QueryBudgetSettings{}, Counters, seconds(60), 8, 1);
    int answered = 0;
    for (int round = 0; round < 10; ++round)
        for (int host = 1; host <= 200; ++host)
            answered += budget.Admit(Address(198, 51, 100, uint8_t(host)), Start, [](const std::string&) {}) ? 1 : 0;
    EXPECT_LE(answered, 64);
}

}  // namespace
}  // namespace relvane
