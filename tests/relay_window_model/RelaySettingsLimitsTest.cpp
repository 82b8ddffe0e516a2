// The keys of relvane.ini that set what strangers may cost: each read into
// the engine's settings, a missing one the default, a negative one 0.

#include <gtest/gtest.h>

#include <string>

#include "RelaySettings.h"
#include "ScratchFolder.h"

namespace relvane::testing {
namespace {

// A row: the keys written under [Proxy], and the query budgets, new-flow rate and stranger-log
// limits expected in EngineSettings.
struct Case {
    const char* Name;
    std::string Keys;
    QueryBudgetSettings Queries;
    BucketRate NewFlows;
    StrangerLogSettings Log;
};

// Field-wise, so the rows can compare rates with ==.
bool operator==(const BucketRate& a, const BucketRate& b) { return a.PerSecond == b.PerSecond && a.Burst == b.Burst; }

TEST(RelaySettingsLimitsTest, ReadsEachKeyIntoTheEngineSettings) {
    // The last row sets only QueryRate and NewFlowRate, so the other numbers in it are what
    // missing keys give. NewFlowRate=-5 turns into 0 while its burst stays 128, and QueryRate=0
    // leaves its burst at 32.
    const Case cases[] = {
        {"none: the defaults", "", {}, NewFlowBudget::DefaultRate, {}},
        {"each key",
         "QueryRate=3\nQueryBurst=40\nQueryNetworkRate=6\nQueryNetworkBurst=80\nQueryTotalRate=50\nQueryTotalBurst=90\n"
         "NewFlowRate=10\nNewFlowBurst=20\nLogLinesPerSource=4\nLogLinesInAll=30\n",
         {{3, 40}, {6, 80}, {50, 90}},
         {10, 20},
         {4, 30}},
        {"0 lifts a rate; a negative value is 0", "QueryRate=0\nNewFlowRate=-5\n", {{0, 32}, {4, 64}, {100, 400}},
         {0, 128}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder;
        folder.Write("relvane.ini", "[Proxy]\n" + c.Keys);
        // Only Engine is checked; the notes the file yields are not.
        const EngineSettings engine = RelaySettings::Load("./relvane.ini").Engine;
        EXPECT_TRUE(engine.Queries.PerSource == c.Queries.PerSource);
        EXPECT_TRUE(engine.Queries.PerNetwork == c.Queries.PerNetwork);
        EXPECT_TRUE(engine.Queries.InAll == c.Queries.InAll);
        EXPECT_TRUE(engine.NewFlows == c.NewFlows);
        EXPECT_EQ(engine.StrangerLog.LinesPerSource, c.Log.LinesPerSource);
        EXPECT_EQ(engine.StrangerLog.LinesInAll, c.Log.LinesInAll);
    }
}

}  // namespace
}  // namespace relvane::testing
