// The listener's target resolver on its own, with a name server that the
// test scripts: which texts are looked up, when again, and which of the
// answers is used.

#include <gtest/gtest.h>

#include <memory>

#include "RelayFixture.h"
#include "EndpointContext.h"
#include "endpoint/TargetResolver.h"

namespace relvane::testing {
namespace {

const Ipv4Bytes AddressA{192, 0, 2, 1};
const Ipv4Bytes AddressB{192, 0, 2, 2};
const Ipv4Bytes AddressC{192, 0, 2, 3};

EngineSettings QuickLookups() {
    EngineSettings settings;
    settings.TargetLookupInterval = std::chrono::milliseconds(10);
    settings.TargetRetryInterval = std::chrono::milliseconds(10);
    return settings;
}

class TargetResolverTest : public ::testing::Test {
protected:
    void TearDown() override { Threads.StopAll(); }

    // Asks as the listener does with each datagram, until the answer is address.
    bool Answers(TargetResolver& resolver, const std::string& name, const Ipv4Bytes& address) {
        return Eventually([&] { return resolver.AddressOf(name) == address; });
    }
    // Waits until name has been looked up count more times.
    bool LookedUpAgain(const std::string& name, int count) {
        const int target = Factory.LookupsOf(name) + count;
        return Eventually([&] { return Factory.LookupsOf(name) >= target; });
    }

    const EngineSettings Settings = QuickLookups();
    RelayCounters Counters;
    RecordingWindow Window;
    FailingFactory Factory;
    SourceAddressPool Pool;
    ConnectionAdmission Admission{Settings, Counters, Window};
    EngineThreads Threads{Factory};
    EventLoopPool Loops{Threads, 1};  // the resolver needs none; the context names them
    OwnUdpPorts OwnPorts;
    EndpointContext Context{Settings, Counters, Window, Factory, Pool, Admission, Threads, Loops, OwnPorts};
    std::shared_ptr<TargetResolver> Resolver = std::make_shared<TargetResolver>(Context);
};

TEST_F(TargetResolverTest, ADottedTargetIsNeverLookedUp) {
    // 255.255.255.255 is also what the dotted-quad conversion says for "not
    // an address"; typed as such, it is an address all the same.
    EXPECT_EQ(Resolver->AddressOf("255.255.255.255"), (Ipv4Bytes{255, 255, 255, 255}));
    EXPECT_EQ(Resolver->AddressOf("10.0.0.7"), (Ipv4Bytes{10, 0, 0, 7}));
    // A name afterwards: its lookup shows that the thread ran, and that no
    // address went before it.
    Factory.AnswerName("later.relvane.test", {AddressA});
    ASSERT_TRUE(Answers(*Resolver, "later.relvane.test", AddressA));
    EXPECT_EQ(Factory.LookupsOf("255.255.255.255"), 0);
    EXPECT_EQ(Factory.LookupsOf("10.0.0.7"), 0);
}

TEST_F(TargetResolverTest, AfterTheTargetBecomesAnAddressItsOldNameIsNoLongerLookedUp) {
    Factory.AnswerName("old.relvane.test", {AddressA});
    ASSERT_TRUE(Answers(*Resolver, "old.relvane.test", AddressA));
    ASSERT_TRUE(LookedUpAgain("old.relvane.test", 2));  // looked up at the interval while it is the target
    EXPECT_EQ(Resolver->AddressOf("10.0.0.9"), (Ipv4Bytes{10, 0, 0, 9}));
    const int lookupsAtTheChange = Factory.LookupsOf("old.relvane.test");
    // A second resolver with the same interval is the clock: while it looks
    // its name up five times, the old name would have been looked up again
    // several times over.
    const auto clock = std::make_shared<TargetResolver>(Context);
    Factory.AnswerName("clock.relvane.test", {AddressB});
    ASSERT_TRUE(Answers(*clock, "clock.relvane.test", AddressB));
    ASSERT_TRUE(LookedUpAgain("clock.relvane.test", 5));
    // One lookup may have been under way at the change.
    EXPECT_LE(Factory.LookupsOf("old.relvane.test"), lookupsAtTheChange + 1);
}

TEST_F(TargetResolverTest, ANameWithSeveralAddressesKeepsTheOneInUseWhileTheAnswersHoldIt) {
    Factory.AnswerName("rr.relvane.test", {AddressA, AddressB});
    ASSERT_TRUE(Answers(*Resolver, "rr.relvane.test", AddressA));
    // The name server turns its list round, as round-robin ones do.
    Factory.AnswerName("rr.relvane.test", {AddressB, AddressA});
    ASSERT_TRUE(LookedUpAgain("rr.relvane.test", 2));
    EXPECT_EQ(Resolver->AddressOf("rr.relvane.test"), AddressA);
    // Once the answers no longer hold it, the first of them is used.
    Factory.AnswerName("rr.relvane.test", {AddressC, AddressB});
    EXPECT_TRUE(Answers(*Resolver, "rr.relvane.test", AddressC));
}

TEST_F(TargetResolverTest, AFoundNameIsLookedUpAgainAtTheIntervalAndANewAnswerIsUsed) {
    Factory.AnswerName("moved.relvane.test", {AddressA});
    ASSERT_TRUE(Answers(*Resolver, "moved.relvane.test", AddressA));
    Factory.AnswerName("moved.relvane.test", {AddressC});
    EXPECT_TRUE(Answers(*Resolver, "moved.relvane.test", AddressC));
}

TEST_F(TargetResolverTest, AFailedLookupKeepsTheLastAddress) {
    Factory.AnswerName("flaky.relvane.test", {AddressA});
    ASSERT_TRUE(Answers(*Resolver, "flaky.relvane.test", AddressA));
    Factory.AnswerName("flaky.relvane.test", {});
    ASSERT_TRUE(LookedUpAgain("flaky.relvane.test", 2));
    EXPECT_EQ(Resolver->AddressOf("flaky.relvane.test"), AddressA);
}

}  // namespace
}  // namespace relvane::testing
