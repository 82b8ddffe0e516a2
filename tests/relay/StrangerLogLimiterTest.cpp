// The limits on log lines that strangers cause: a few per source an
// interval, a ceiling for all, and counts that add up. Time is given.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "limits/StrangerLogLimiter.h"

namespace relvane {
namespace {

using Clock = StrangerLogLimiter::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
const Clock::time_point Start = Clock::time_point{} + std::chrono::hours(1);

// The lines written, told apart: a stranger's own and the count lines,
// with the sum of their counts.
struct Log {
    std::vector<std::string> Lines;
    int Own = 0;
    int SourceCountLines = 0;
    int OverallCountLines = 0;
    uint64_t Counted = 0;

    LogLineSink Sink() {
        return [this](const std::string& line) {
            Lines.push_back(line);
            static const std::regex count("Log lines caused by (.+) held back in the last minute: (\\d+) .*");
            std::smatch match;
            if (!std::regex_match(line, match, count)) {
                ++Own;
                return;
            }
            (match[1] == "strangers" ? OverallCountLines : SourceCountLines) += 1;
            Counted += std::stoull(match[2]);
        };
    }
};

SocketAddress Stranger(int n, uint16_t port = 27001) {
    return MakeIpv4Address({198, 51, uint8_t(100 + n / 250), uint8_t(1 + n % 250)}, port);
}

struct Case {
    const char* Name;
    int Sources;
    int LinesEach;   // spread over 30 s, ports changing
    int MaxOwn;      // lines of their own written in the first minute
    int MaxCountLines;
};

TEST(StrangerLogLimiterTest, LinesStayWithinTheLimitsAndEveryLineIsWrittenOrCounted) {
    const Case cases[] = {
        {"one stranger, 300 datagrams", 1, 300, 8, 1},
        {"one stranger, 8 datagrams", 1, 8, 8, 0},
        {"300 strangers, 3 datagrams each", 300, 3, 100, 1},
        {"40 strangers, 300 datagrams each", 40, 300, 100, 41},
        {"3000 forged strangers, 1 each", 3000, 1, 100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RelayCounters counters;
        StrangerLogLimiter limiter(StrangerLogSettings{}, counters, seconds(60), StrangerLogLimiter::DefaultSlots, 1);
        Log log;
        const int total = c.Sources * c.LinesEach;
        for (int i = 0; i < total; ++i) {
            const int source = i % c.Sources;
            limiter.Write(Stranger(source, uint16_t(1024 + i % 50000)), "Server Info Request from x",
                          Start + milliseconds(30000LL * i / total), log.Sink());
        }
        EXPECT_LE(log.Own, c.MaxOwn);
        EXPECT_EQ(log.SourceCountLines + log.OverallCountLines, 0);  // counts come when the minute ends
        limiter.TakeDueLines(Start + seconds(90), log.Sink());
        limiter.TakeDueLines(Start + seconds(180), log.Sink());
        EXPECT_LE(log.SourceCountLines + log.OverallCountLines, c.MaxCountLines);
        EXPECT_LE(log.OverallCountLines, 1);
        // Nothing lost, nothing counted twice.
        EXPECT_EQ(uint64_t(log.Own) + log.Counted, uint64_t(total));
        EXPECT_EQ(counters.LogLinesHeldBack.load(), uint64_t(total - log.Own));
    }
}

TEST(StrangerLogLimiterTest, CountLinesSayWhoAndHowMany) {
    RelayCounters counters;
    StrangerLogLimiter limiter(StrangerLogSettings{}, counters, seconds(60), StrangerLogLimiter::DefaultSlots, 1);
    Log log;
    for (int i = 0; i < 20; ++i) limiter.Write(Stranger(0), "line " + std::to_string(i), Start, log.Sink());
    ASSERT_EQ(log.Lines.size(), 8u);
    EXPECT_EQ(log.Lines[7], "line 7");
    ASSERT_TRUE(limiter.NextDue().has_value());
    limiter.TakeDueLines(*limiter.NextDue(), log.Sink());
    ASSERT_EQ(log.Lines.size(), 9u);
    EXPECT_EQ(log.Lines[8],
              "Log lines caused by 198.51.100.1 held back in the last minute: 12 (at most 8 a minute from one source)");
}

TEST(StrangerLogLimiterTest, AStrangerWhoGoesOnGetsAFewLinesAndOneCountEachMinute) {
    RelayCounters counters;
    StrangerLogLimiter limiter(StrangerLogSettings{}, counters, seconds(60), StrangerLogLimiter::DefaultSlots, 1);
    Log log;
    for (int second = 0; second < 300; ++second) {
        for (int i = 0; i < 5; ++i) limiter.Write(Stranger(0), "line", Start + seconds(second), log.Sink());
        if (limiter.NextDue() && *limiter.NextDue() <= Start + seconds(second)) limiter.TakeDueLines(Start + seconds(second), log.Sink());
    }
    // Five minutes: 8 lines in the first, then a count and 7 lines in each.
    EXPECT_LE(log.Own, 8 + 4 * 7);
    EXPECT_LE(log.SourceCountLines, 5);
}

TEST(StrangerLogLimiterTest, LinesForAllAreHeldOnlyToTheCeiling) {
    RelayCounters counters;
    StrangerLogSettings settings;
    settings.LinesInAll = 10;
    StrangerLogLimiter limiter(settings, counters, seconds(60), StrangerLogLimiter::DefaultSlots, 1);
    Log log;
    for (int i = 0; i < 30; ++i) limiter.WriteForAll("Queries from x dropped in the last minute: 1", Start, log.Sink());
    EXPECT_EQ(log.Own, 10);
    limiter.TakeDueLines(Start + seconds(60), log.Sink());
    EXPECT_EQ(log.OverallCountLines, 1);
    EXPECT_EQ(log.Counted, 20u);
}

}  // namespace
}  // namespace relvane
