// Which dropped datagrams from unexpected sources are logged: once per
// source per minute, and never more sources a minute than the table holds.

#include <gtest/gtest.h>

#include "LoopbackPeer.h"
#include "endpoint/UnexpectedSourceLog.h"

namespace relvane::testing {
namespace {

using std::chrono::seconds;
const UnexpectedSourceLog::Clock::time_point Start{};

TEST(UnexpectedSourceLogTest, EachSourceAtMostOncePerMinute) {
    UnexpectedSourceLog log;
    EXPECT_TRUE(log.ShouldLog(LoopbackAddress(1000), Start));
    EXPECT_FALSE(log.ShouldLog(LoopbackAddress(1000), Start + seconds(59)));
    EXPECT_TRUE(log.ShouldLog(LoopbackAddress(1001), Start + seconds(1)));  // another port is another source
    EXPECT_TRUE(log.ShouldLog(LoopbackAddress(1000), Start + seconds(60)));
}

TEST(UnexpectedSourceLogTest, AFloodOfSourcesLogsOnlyAsManyAsTheTableHoldsAMinute) {
    UnexpectedSourceLog log;
    size_t logged = 0;
    for (uint16_t port = 1; port <= 2000; ++port) logged += log.ShouldLog(LoopbackAddress(port), Start) ? 1 : 0;
    EXPECT_EQ(logged, UnexpectedSourceLog::Sources);
    // A minute later there is room again.
    EXPECT_TRUE(log.ShouldLog(LoopbackAddress(5000), Start + seconds(60)));
}

}  // namespace
}  // namespace relvane::testing
