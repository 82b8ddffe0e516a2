// A few lines per key an interval, the rest counted and owed as one count
// line when the interval ends. Time is given.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "limits/LineAllowance.h"

namespace relvane {
namespace {

using Clock = LineAllowance::Clock;
using std::chrono::seconds;
const Clock::time_point Start = Clock::time_point{} + std::chrono::hours(1);

SourceKey Host(uint8_t last) { return SourceKey::HostOf(MakeIpv4Address({10, 0, 0, last}, 26000)); }

struct Tally {
    int Written = 0;
    uint64_t Owed = 0;  // counts owed through Admit
};

Tally AdmitMany(LineAllowance& lines, const SourceKey& key, int count, Clock::time_point at) {
    Tally tally;
    for (int i = 0; i < count; ++i) {
        const LineAllowance::Verdict verdict = lines.Admit(key, at);
        tally.Written += verdict.Write ? 1 : 0;
        if (verdict.CountOwed) tally.Owed += *verdict.CountOwed;
    }
    return tally;
}

std::map<std::string, uint64_t> Due(LineAllowance& lines, Clock::time_point now) {
    std::map<std::string, uint64_t> counts;
    lines.TakeDue(now, [&](const SourceKey& key, uint64_t heldBack) { counts[key.Text()] += heldBack; });
    return counts;
}

struct RunCase {
    const char* Name;
    uint32_t Allowance;
    int Lines;             // from one key, all at Start
    int Written;
    uint64_t CountAtEnd;   // owed once the interval has ended
};

TEST(LineAllowanceTest, WritesTheAllowanceAndOwesOneCountForTheRest) {
    const RunCase cases[] = {
        {"under the allowance", 5, 3, 3, 0},
        {"at the allowance", 5, 5, 5, 0},
        {"a flood", 5, 300, 5, 295},
        {"allowance 1: reported once", 1, 216, 1, 215},
        {"allowance 0 counts as 1", 0, 10, 1, 9},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.Name);
        LineAllowance lines(c.Allowance, seconds(60), 64, 1);
        EXPECT_EQ(AdmitMany(lines, Host(1), c.Lines, Start).Written, c.Written);
        EXPECT_TRUE(Due(lines, Start + seconds(30)).empty());  // not before the interval ends
        const std::map<std::string, uint64_t> due = Due(lines, Start + seconds(60));
        const std::map<std::string, uint64_t> owed =
            c.CountAtEnd == 0 ? std::map<std::string, uint64_t>{}
                              : std::map<std::string, uint64_t>{{"10.0.0.1", c.CountAtEnd}};
        EXPECT_EQ(due, owed);
        EXPECT_TRUE(Due(lines, Start + seconds(200)).empty());  // each count once
    }
}

TEST(LineAllowanceTest, AKeyThatNeverStopsGetsOneCountAndTheRestOfItsAllowanceEachInterval) {
    LineAllowance lines(3, seconds(60), 64, 1);
    EXPECT_EQ(AdmitMany(lines, Host(1), 10, Start).Written, 3);
    // The next line after the interval pays the count first; the count line
    // is charged to the new interval.
    const Tally second = AdmitMany(lines, Host(1), 10, Start + seconds(60));
    EXPECT_EQ(second.Owed, 7u);
    EXPECT_EQ(second.Written, 2);
    EXPECT_TRUE(Due(lines, Start + seconds(118)).empty());
    EXPECT_EQ(Due(lines, Start + seconds(120)), (std::map<std::string, uint64_t>{{"10.0.0.1", 8}}));
}

TEST(LineAllowanceTest, AKeyQuietForAWholeIntervalStartsAfresh) {
    LineAllowance lines(1, seconds(60), 64, 1);
    EXPECT_EQ(AdmitMany(lines, Host(1), 1, Start).Written, 1);
    const Tally later = AdmitMany(lines, Host(1), 1, Start + seconds(61));
    EXPECT_EQ(later.Written, 1);
    EXPECT_EQ(later.Owed, 0u);
    EXPECT_FALSE(lines.NextDue().has_value());
}

TEST(LineAllowanceTest, KeysAreCountedApart) {
    LineAllowance lines(2, seconds(60), 64, 1);
    EXPECT_EQ(AdmitMany(lines, Host(1), 5, Start).Written, 2);
    EXPECT_EQ(AdmitMany(lines, Host(2), 4, Start + seconds(10)).Written, 2);
    EXPECT_EQ(lines.NextDue(), Start + seconds(60));
    EXPECT_EQ(Due(lines, Start + seconds(60)), (std::map<std::string, uint64_t>{{"10.0.0.1", 3}}));
    EXPECT_EQ(lines.NextDue(), Start + seconds(70));
    EXPECT_EQ(Due(lines, Start + seconds(70)), (std::map<std::string, uint64_t>{{"10.0.0.2", 2}}));
}

TEST(LineAllowanceTest, KeysWithoutRoomAreHeldBackAndCountedTogether) {
    // A table of 8 places: at most 8 keys at once, whatever the hash.
    LineAllowance lines(1, seconds(60), 8, 1);
    int written = 0;
    int unplaced = 0;
    for (uint8_t host = 1; host <= 20; ++host) {
        const LineAllowance::Verdict verdict = lines.Admit(Host(host), Start);
        written += verdict.Write ? 1 : 0;
        unplaced += verdict.Unplaced ? 1 : 0;
    }
    EXPECT_LE(written, 8);
    EXPECT_EQ(written + unplaced, 20);
    // The unplaced count comes an interval later, for the key of none.
    EXPECT_EQ(Due(lines, Start + seconds(60)), (std::map<std::string, uint64_t>{{"everyone", uint64_t(unplaced)}}));
}

TEST(LineAllowanceTest, HeldBackElsewhereAddsToTheKeysCount) {
    LineAllowance lines(5, seconds(60), 64, 1);
    EXPECT_TRUE(lines.HoldBack(Host(1), 12, Start));
    EXPECT_FALSE(lines.Admit(Host(1), Start + seconds(1)).Write);  // the interval begins spent
    EXPECT_EQ(Due(lines, Start + seconds(60)), (std::map<std::string, uint64_t>{{"10.0.0.1", 13}}));
}

}  // namespace
}  // namespace relvane
