// The relay's node: which socket numbers may be bound, and the hand-over of
// datagrams to the socket bound to a number.

#include <gtest/gtest.h>

#include "ipx/IpxRelayNode.h"

namespace relvane {
namespace {

// A bound number's delivery end, and the end its socket reads.
struct Pair {
    LocalDatagramEnd Reader;
    LocalDatagramEnd Delivery;
};

Pair OpenPair() {
    auto pair = LocalDatagramEnd::OpenPair();
    EXPECT_TRUE(pair);
    return Pair{std::move(pair->first), std::move(pair->second)};
}

TEST(IpxRelayNodeTest, NumberZeroTakesDynamicNumbersInTurn) {
    IpxRelayNode node;
    Pair listener = OpenPair();
    ASSERT_EQ(node.Bind(0x4001, std::move(listener.Delivery)), 0x4001);
    Pair first = OpenPair();
    Pair second = OpenPair();
    EXPECT_EQ(node.Bind(0, std::move(first.Delivery)), 0x4000);
    EXPECT_EQ(node.Bind(0, std::move(second.Delivery)), 0x4002);  // 0x4001 is taken
    node.Unbind(0x4000);
    Pair third = OpenPair();
    EXPECT_EQ(node.Bind(0, std::move(third.Delivery)), 0x4003);  // a freed number is not the next one
}

TEST(IpxRelayNodeTest, TakenNumbersAndTheEchoSocketCannotBeBound) {
    IpxRelayNode node;
    Pair a = OpenPair();
    Pair b = OpenPair();
    Pair c = OpenPair();
    ASSERT_EQ(node.Bind(26000, std::move(a.Delivery)), 26000);
    EXPECT_FALSE(node.Bind(26000, std::move(b.Delivery)));
    EXPECT_FALSE(node.Bind(2, std::move(c.Delivery)));
}

TEST(IpxRelayNodeTest, DeliversSourceAndDataToTheBoundSocketOnly) {
    IpxRelayNode node;
    Pair a = OpenPair();
    ASSERT_EQ(node.Bind(26000, std::move(a.Delivery)), 26000);
    const SocketAddress source = MakeIpv4Address({1, 2, 3, 4}, 5);
    const std::vector<uint8_t> data{9, 8, 7};
    EXPECT_EQ(node.Deliver(26001, source, data), IpxRelayNode::Delivery::NoSocket);
    EXPECT_EQ(node.Deliver(26000, source, data), IpxRelayNode::Delivery::Delivered);

    SocketAddress received;
    std::array<uint8_t, 8> body{};
    ASSERT_EQ(a.Reader.Receive(received.Bytes, body.data(), body.size()), 3);
    EXPECT_EQ(received, source);
    EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 3), data);

    node.Unbind(26000);
    EXPECT_EQ(node.Deliver(26000, source, data), IpxRelayNode::Delivery::NoSocket);
}

TEST(IpxRelayNodeTest, FullSocketLosesTheDatagramAtOnce) {
    IpxRelayNode node;
    Pair a = OpenPair();
    ASSERT_EQ(node.Bind(26000, std::move(a.Delivery)), 26000);
    const std::vector<uint8_t> data(1024, 1);
    IpxRelayNode::Delivery last = IpxRelayNode::Delivery::Delivered;
    for (int i = 0; i < 100000 && last == IpxRelayNode::Delivery::Delivered; ++i)
        last = node.Deliver(26000, SocketAddress(), data);
    EXPECT_EQ(last, IpxRelayNode::Delivery::Full);
}

}  // namespace
}  // namespace relvane
