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

SocketAddress V4(const Ipv4Bytes& address) { return MakeIpv4Address(address, 0); }
SocketAddress V6(const std::string& text) { return MakeIpv6Address(ParseIpv6(text).value(), 0); }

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
        return Eventually([&] { return resolver.AddressOf(name) == V4(address); });
    }
    // Waits until name has been looked up count more times.
    bool LookedUpAgain(const std::string& name, int count) {
        const int target = Factory.LookupsOf(name) + count;
        return Eventually([&] { return Factory.LookupsOf(name) >= target; });
    }

    // Changed by a test before its first question only: the lookup thread reads it.
    EngineSettings Settings = QuickLookups();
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
    EXPECT_EQ(Resolver->AddressOf("255.255.255.255"), V4((Ipv4Bytes{255, 255, 255, 255})));
    EXPECT_EQ(Resolver->AddressOf("10.0.0.7"), V4((Ipv4Bytes{10, 0, 0, 7})));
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
    EXPECT_EQ(Resolver->AddressOf("10.0.0.9"), V4((Ipv4Bytes{10, 0, 0, 9})));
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
    EXPECT_EQ(Resolver->AddressOf("rr.relvane.test"), V4(AddressA));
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
    EXPECT_EQ(Resolver->AddressOf("flaky.relvane.test"), V4(AddressA));
}

struct LiteralCase {
    const char* Text;
    std::optional<SocketAddress> Address;  // nullopt: not an address, so it is looked up
};

TEST_F(TargetResolverTest, AnIpv6AddressPlainOrInBracketsIsATargetWithoutALookup) {
    const LiteralCase cases[] = {
        {"::1", V6("::1")},
        {"[2001:db8::5]", V6("2001:db8::5")},
        {" 2001:db8::5 ", V6("2001:db8::5")},
        // Written everywhere as the IPv4 host it is.
        {"::ffff:10.0.0.1", V4({10, 0, 0, 1})},
        // The port belongs in the port field: with one, the text is no
        // address, and a name server knows no such name.
        {"[2001:db8::5]:27500", std::nullopt},
        {"2001:db8::g", std::nullopt},
    };
    for (const LiteralCase& c : cases) {
        SCOPED_TRACE(c.Text);
        if (c.Address) {
            EXPECT_EQ(Resolver->AddressOf(c.Text), c.Address);
            EXPECT_EQ(Factory.LookupsOf(c.Text), 0);
        } else {
            Factory.AnswerNameAddresses(c.Text, {});
            EXPECT_EQ(Resolver->AddressOf(c.Text), std::nullopt);
            EXPECT_TRUE(LookedUpAgain(c.Text, 1));
            EXPECT_EQ(Resolver->AddressOf(c.Text), std::nullopt);
        }
    }
}

struct PreferenceCase {
    const char* Name;
    uint16_t Preferred;
    std::vector<SocketAddress> Answer;  // in the name server's order
    SocketAddress Chosen;
};

class TargetFamilyTest : public TargetResolverTest, public ::testing::WithParamInterface<PreferenceCase> {};

TEST_P(TargetFamilyTest, ANameWithBothFamiliesGivesThePreferredOne) {
    Settings.TargetFamily = GetParam().Preferred;
    Factory.AnswerNameAddresses("both.relvane.test", GetParam().Answer);
    EXPECT_TRUE(Eventually([&] { return Resolver->AddressOf("both.relvane.test") == GetParam().Chosen; }));
}

INSTANTIATE_TEST_SUITE_P(
    Preferences, TargetFamilyTest,
    ::testing::Values(PreferenceCase{"Ipv4PreferredAndListedSecond", FamilyIpv4, {V6("2001:db8::5"), V4(AddressA)}, V4(AddressA)},
                      PreferenceCase{"Ipv6PreferredAndListedSecond", FamilyIpv6, {V4(AddressA), V6("2001:db8::5")},
                                     V6("2001:db8::5")},
                      // A name with one family gives it, whatever is preferred.
                      PreferenceCase{"Ipv4PreferredButOnlyIpv6", FamilyIpv4, {V6("2001:db8::5")}, V6("2001:db8::5")},
                      PreferenceCase{"Ipv6PreferredButOnlyIpv4", FamilyIpv6, {V4(AddressB)}, V4(AddressB)}),
    [](const ::testing::TestParamInfo<PreferenceCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace relvane::testing
