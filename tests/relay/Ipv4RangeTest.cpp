// Ranges of IPv4 addresses as settings write them.

#include <gtest/gtest.h>

#include "protocol/Ipv4Range.h"

namespace relvane::testing {
namespace {

// The whole optional is compared, so a wrong accept, a wrong reject, or a wrongly cleared range
// all fail the same check.
struct RangeCase {
    std::string Text;
    std::optional<Ipv4Range> Expected;
};

class Ipv4RangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Ipv4RangeTest, ParsesAddressesAndPrefixes) { EXPECT_EQ(Ipv4Range::Parse(GetParam().Text), GetParam().Expected); }

INSTANTIATE_TEST_SUITE_P(Cases, Ipv4RangeTest,
                         ::testing::Values(RangeCase{"10.0.0.7", Ipv4Range{{10, 0, 0, 7}, 32}},
                                           RangeCase{"192.168.1.0/24", Ipv4Range{{192, 168, 1, 0}, 24}},
                                           RangeCase{"192.168.1.77/24", Ipv4Range{{192, 168, 1, 0}, 24}},
                                           RangeCase{"10.255.0.1/9", Ipv4Range{{10, 128, 0, 0}, 9}},
                                           RangeCase{"1.2.3.4/0", Ipv4Range{{0, 0, 0, 0}, 0}},
                                           RangeCase{"1.2.3.4/32", Ipv4Range{{1, 2, 3, 4}, 32}},
                                           RangeCase{"1.2.3.4/33", std::nullopt}, RangeCase{"1.2.3.4/", std::nullopt},
                                           RangeCase{"1.2.3.4/-1", std::nullopt}, RangeCase{"1.2.3/8", std::nullopt},
                                           RangeCase{"1.2.3.256", std::nullopt}, RangeCase{"/8", std::nullopt},
                                           RangeCase{"quake.example/8", std::nullopt}));

TEST(Ipv4RangeContainsTest, HoldsExactlyItsAddresses) {
    const Ipv4Range range = *Ipv4Range::Parse("192.168.4.0/22");
    EXPECT_TRUE(range.Contains({192, 168, 4, 0}));
    EXPECT_TRUE(range.Contains({192, 168, 7, 255}));
    EXPECT_FALSE(range.Contains({192, 168, 8, 0}));
    EXPECT_FALSE(range.Contains({192, 168, 3, 255}));
    EXPECT_EQ(range.Text(), "192.168.4.0/22");
    EXPECT_EQ(Ipv4Range::Single({10, 0, 0, 1}).Text(), "10.0.0.1");
}

}  // namespace
}  // namespace relvane::testing
