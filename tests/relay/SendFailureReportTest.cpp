// A failed send is reported once, then counted. Time is given.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PlatformSockets.h"
#include "limits/SendFailureReport.h"

namespace relvane {
namespace {

using Clock = SendFailureReport::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
// Checks that a failed send to a target gives one line at once, and that further failures to that
// target are only counted, with the count written as one line a minute later. Each call is given
// its time point, measured from Start, so the tests set time instead of waiting for it. The sink
// collects lines into Lines, and FailedSends counts every failure, reported or not.
const Clock::time_point Start = Clock::time_point{} + std::chrono::hours(1);

class SendFailureReportTest : public ::testing::Test {
protected:
    LogLineSink Sink() {
        return [this](const std::string& line) { Lines.push_back(line); };
    }

    RelayCounters Counters;
    SendFailureReport Report{"Server Send Error", Counters, seconds(60), SendFailureReport::DefaultSlots, 1};
    std::vector<std::string> Lines;
    const int Denied = SocketErrorCode(SocketError::AccessDenied);
};

TEST_F(SendFailureReportTest, SeventyTwoASecondForThreeSecondsGiveOneLineThenACount) {
    const SocketAddress broadcast = MakeIpv4Address({255, 255, 255, 255}, 26000);
    // Call i comes at 1000*i/72 ms, so the last one, i = 215, comes at 2986 ms: all 216 failures
    // lie within the first three seconds.
    for (int i = 0; i < 216; ++i) Report.Failed(broadcast, Denied, Start + milliseconds(1000 * i / 72), Sink());
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0], "Server Send Error to 255.255.255.255 Port 26000 : " + SocketErrorText(Denied));
    // The first failure already had its own line, so the count written at the minute is 216 - 1 =
    // 215.
    Report.TakeDueLines(Start + seconds(60), Sink());
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[1], "Server Send Error to 255.255.255.255 Port 26000 : 215 more in the last minute");
    EXPECT_EQ(Counters.FailedSends.load(), 216u);
    // No failure came after the count was written, so a later call has nothing to report.
    Report.TakeDueLines(Start + seconds(300), Sink());
    EXPECT_EQ(Lines.size(), 2u);
}

TEST_F(SendFailureReportTest, FailuresThatGoOnGiveOneCountAMinute) {
    const SocketAddress portZero = MakeIpv4Address({127, 0, 0, 1}, 0);
    // Two failures a second make 120 a minute, and the first minute's count leaves out the one
    // already reported, hence 119. TakeDueLines is never called here, so each count comes out of a
    // later Failed call, and the last minute's count may still be waiting.
    for (int second = 0; second < 600; ++second) {
        Report.Failed(portZero, Denied, Start + seconds(second), Sink());
        Report.Failed(portZero, Denied, Start + seconds(second) + milliseconds(500), Sink());
    }
    // Ten minutes: the first line and one count for each minute after it.
    EXPECT_LE(Lines.size(), 11u);
    EXPECT_GE(Lines.size(), 10u);
    EXPECT_EQ(Lines[1], "Server Send Error to 127.0.0.1 Port 0 : 119 more in the last minute");
}

TEST_F(SendFailureReportTest, EachTargetIsReportedOnItsOwn) {
    // The two targets differ only in port, yet each gets its own first line; the third call
    // repeats the first target and adds none.
    Report.Failed(MakeIpv4Address({255, 255, 255, 255}, 26000), Denied, Start, Sink());
    Report.Failed(MakeIpv4Address({255, 255, 255, 255}, 26001), Denied, Start, Sink());
    Report.Failed(MakeIpv4Address({255, 255, 255, 255}, 26000), Denied, Start, Sink());
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_NE(Lines[1].find("Port 26001"), std::string::npos);
}

TEST(SocketErrorTextTest, NamesTheReason) {
    EXPECT_FALSE(SocketErrorText(SocketErrorCode(SocketError::AccessDenied)).empty());
    EXPECT_NE(SocketErrorText(SocketErrorCode(SocketError::AccessDenied)),
              SocketErrorText(SocketErrorCode(SocketError::MessageTooLong)));
}

}  // namespace
}  // namespace relvane
