// A pass's datagrams: slots that never overlap, each with room for the IPX
// prefix in front, and sends queued from where the datagrams were received,
// with the prefix written just in front.

#include "endpoint/DatagramBatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace relvane::testing {
namespace {

constexpr size_t Capacity = 32;

TEST(DatagramBatchTest, FreshSlotsAreReadyAndEachHasRoomForAPrefixTheOthersNeverTouch) {
    DatagramBatch batch(Capacity);
    const std::span<ReceiveSlot> slots = batch.FreshSlots();
    ASSERT_EQ(slots.size(), DatagramBatch::Size);
    std::set<const uint8_t*> starts;
    for (const ReceiveSlot& slot : slots) {
        EXPECT_EQ(slot.Capacity, Capacity);
        EXPECT_EQ(slot.Length, -1);
        starts.insert(slot.Buffer);
    }
    ASSERT_EQ(starts.size(), DatagramBatch::Size);
    // Every slot's area and the prefix room before it lie apart from the next slot's.
    const auto& first = *starts.begin();
    size_t index = 0;
    for (const uint8_t* start : starts) EXPECT_EQ(start, first + index++ * (IpxPrefixLength + Capacity));
}

TEST(DatagramBatchTest, FreshSlotsForgetWhatTheLastPassReceived) {
    DatagramBatch batch(Capacity);
    batch.FreshSlots()[3].Length = 12;
    batch.Slot(3).Source = MakeIpv4Address({192, 0, 2, 1}, 5);
    batch.FreshSlots();
    EXPECT_EQ(batch.Slot(3).Length, -1);
    EXPECT_EQ(batch.Slot(3).Source, SocketAddress{});
}

struct OutgoingCase {
    const char* Name;
    size_t Length;
    size_t Prefix;
    size_t Prefixed;  // zero bytes written in front
    size_t Sent;      // bytes of the queued send
};

void PrintTo(const OutgoingCase& testCase, std::ostream* out) { *out << testCase.Name; }

class DatagramBatchOutgoingTest : public ::testing::TestWithParam<OutgoingCase> {};

TEST_P(DatagramBatchOutgoingTest, AQueuedSendIsTheSlotsBytesWithItsPrefixInFront) {
    DatagramBatch batch(Capacity);
    const std::span<ReceiveSlot> slots = batch.FreshSlots();
    // The slot before ours is full to its end, and ours' prefix room is dirty.
    std::memset(slots[0].Buffer, 0xEE, Capacity + IpxPrefixLength);
    for (size_t i = 0; i < Capacity; ++i) slots[1].Buffer[i] = static_cast<uint8_t>(i + 1);
    EXPECT_FALSE(batch.HasQueued());
    batch.QueueOutgoing(1, GetParam().Length, GetParam().Prefix);
    ASSERT_TRUE(batch.HasQueued());
    const std::span<SendSlot> sends = batch.TakeQueued();
    ASSERT_EQ(sends.size(), 1u);
    const std::span<const uint8_t> sent = sends[0].Data;
    ASSERT_EQ(sent.size(), GetParam().Sent);
    EXPECT_EQ(sent.data(), slots[1].Buffer - GetParam().Prefixed);
    EXPECT_TRUE(std::all_of(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(GetParam().Prefixed),
                            [](uint8_t byte) { return byte == 0; }));
    EXPECT_EQ(sent[GetParam().Prefixed], 1);  // the datagram itself follows, unchanged
    // The slot before keeps what it received.
    EXPECT_TRUE(std::all_of(slots[0].Buffer, slots[0].Buffer + Capacity, [](uint8_t byte) { return byte == 0xEE; }));
    EXPECT_FALSE(batch.HasQueued());
    EXPECT_TRUE(batch.TakeQueued().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DatagramBatchOutgoingTest,
                         ::testing::Values(OutgoingCase{"Ipv4", 5, 0, 0, 5},
                                           OutgoingCase{"Ipx", 5, IpxPrefixLength, 4, 9},
                                           OutgoingCase{"TooLongIsCutAtTheCapacity", Capacity + 10, 0, 0, Capacity},
                                           OutgoingCase{"PrefixBeyondItsRoomIsCut", 5, 9, 4, 9}),
                         [](const ::testing::TestParamInfo<OutgoingCase>& info) { return std::string(info.param.Name); });

TEST(DatagramBatchTest, SendsLeaveInTheOrderQueuedAndForeignDataIsQueuedAsItIs) {
    DatagramBatch batch(Capacity);
    const std::span<ReceiveSlot> slots = batch.FreshSlots();
    const uint8_t foreign[] = {9, 8, 7};
    batch.QueueOutgoing(2, 4, 0);
    batch.Queue(foreign);
    batch.QueueOutgoing(0, 6, 0);
    const std::span<SendSlot> sends = batch.TakeQueued();
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends[0].Data.data(), slots[2].Buffer);
    EXPECT_EQ(sends[1].Data.data(), foreign);
    EXPECT_EQ(sends[1].Data.size(), 3u);
    EXPECT_EQ(sends[2].Data.data(), slots[0].Buffer);
    EXPECT_EQ(sends[2].Sent, -1);  // not sent yet: the caller's send fills it in
}

}  // namespace
}  // namespace relvane::testing
