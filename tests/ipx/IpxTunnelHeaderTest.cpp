// The tunnel header: its bytes, big-endian, and how a datagram is refused.

#include <gtest/gtest.h>

#include <vector>

#include "ipx/IpxTunnelHeader.h"

namespace relvane {
namespace {

using Bytes = std::vector<uint8_t>;

// SampleHeader and SampleBytes describe the same header field by field. Length 34 counts the 30
// header bytes plus the four data bytes at the end of SampleBytes.
IpxTunnelHeader SampleHeader() {
    IpxTunnelHeader header;
    header.Checksum = 0xFFFF;
    header.Length = 34;
    header.TransportControl = 0x01;
    header.PacketType = 0x04;
    // The three parts of each IpxEnd appear in SampleBytes as a 4-byte network, a 6-byte node and
    // a 2-byte socket, in that order.
    header.Destination = IpxEnd{{0x00, 0x00, 0x00, 0x2A}, {0x7F, 0x00, 0x00, 0x01, 0x65, 0x90}, 0x6590};
    header.Source = IpxEnd{{0x12, 0x34, 0x56, 0x78}, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, 0x4001};
    return header;
}

// Every multi-byte field is stored most significant byte first. Length 34 is therefore 0x00 0x22,
// and socket 0x4001 is 0x40 0x01.
const Bytes SampleBytes = {0xFF, 0xFF, 0x00, 0x22, 0x01, 0x04,              // checksum, length, control, type
                           0x00, 0x00, 0x00, 0x2A,                          // destination network
                           0x7F, 0x00, 0x00, 0x01, 0x65, 0x90, 0x65, 0x90,  // node, socket
                           0x12, 0x34, 0x56, 0x78,                          // source network
                           0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x40, 0x01,  // node, socket
                           0xDE, 0xAD, 0xBE, 0xEF};                         // data

TEST(IpxTunnelHeaderTest, WritesEveryFieldBigEndianInItsPlace) {
    // The buffer is exactly the header's 30 bytes and is prefilled with 0xCC. Any byte the writer
    // skipped would still be 0xCC and fail the comparison.
    Bytes out(30, 0xCC);
    ASSERT_TRUE(WriteIpxTunnelHeader(SampleHeader(), out));
    EXPECT_EQ(out, Bytes(SampleBytes.begin(), SampleBytes.begin() + 30));
}

TEST(IpxTunnelHeaderTest, ReadsWhatItWrites) {
    // The whole 34-byte datagram is read. Its length field of 34 equals its size, so no error is
    // reported and the four data bytes stay outside the header.
    const IpxHeaderReading reading = ReadIpxTunnelHeader(SampleBytes);
    EXPECT_EQ(reading.Error, IpxHeaderError::None);
    EXPECT_EQ(reading.Header, SampleHeader());
}

TEST(IpxTunnelHeaderTest, RefusesShortDatagramsAndDisagreeingLengths) {
    struct Case {
        const char* Name;
        Bytes Datagram;
        IpxHeaderError Expected;
    };
    // Both spoiled copies keep all 34 bytes. One claims 35 and the other claims 30, the header
    // alone. So the field must equal the datagram's size, not merely fall within it.
    Bytes longerField = SampleBytes;
    // Only the low byte of the length field changes; the high byte is already 0 for 30, 34 and 35.
    longerField[3] = 35;
    Bytes shorterField = SampleBytes;
    shorterField[3] = 30;
    // A 30-byte datagram whose field says 30 carries no data and must still be accepted. Zero data
    // is legal.
    Bytes headerOnly(SampleBytes.begin(), SampleBytes.begin() + 30);
    headerOnly[3] = 30;
    // The empty and 29-byte cases are refused as short before the length field is looked at. An
    // empty datagram has no field to read.
    const Case cases[] = {
        {"empty", {}, IpxHeaderError::ShorterThanHeader},
        {"29 bytes", Bytes(SampleBytes.begin(), SampleBytes.begin() + 29), IpxHeaderError::ShorterThanHeader},
        {"length field one more", longerField, IpxHeaderError::LengthDisagrees},
        {"length field counts the header alone", shorterField, IpxHeaderError::LengthDisagrees},
        {"header only, length 30", headerOnly, IpxHeaderError::None},
    };
    // Streaming the case's Name after EXPECT_EQ labels whichever case fails.
    for (const Case& c : cases) EXPECT_EQ(ReadIpxTunnelHeader(c.Datagram).Error, c.Expected) << c.Name;
}

TEST(IpxTunnelHeaderTest, WriteNeedsRoomForTheWholeHeader) {
    // One byte short of the header. The writer must refuse rather than write a partial header.
    Bytes out(29, 0xCC);
    EXPECT_FALSE(WriteIpxTunnelHeader(SampleHeader(), out));
    // The untouched 0xCC bytes show that a refused write leaves the buffer as it was.
    EXPECT_EQ(out, Bytes(29, 0xCC));
}

TEST(IpxTunnelHeaderTest, MachineNodeIsItsAddressThenItsPort) {
    // The node is the four IPv4 bytes followed by the port, most significant byte first, so port
    // 0x1F90 becomes 0x1F 0x90.
    const SocketAddress machine = MakeIpv4Address({192, 168, 0, 5}, 0x1F90);
    const IpxNode node = IpxNodeOfIpv4(machine);
    EXPECT_EQ(node, (IpxNode{192, 168, 0, 5, 0x1F, 0x90}));
    EXPECT_EQ(Ipv4OfIpxNode(node), machine);
    // The node is formatted as twelve upper-case hex digits with no separators.
    EXPECT_EQ(FormatIpxNode(node), "C0A800051F90");
}

TEST(IpxTunnelHeaderTest, IpxEndAndSocketAddressCarryTheSameFields) {
    const IpxEnd end = SampleHeader().Destination;
    const SocketAddress address = IpxSocketAddress(end);
    EXPECT_EQ(address.Family(), FamilyIpx);
    // The text holds the network as eight hex digits, a colon, then the node as twelve. The socket
    // number is not in it, so it is checked separately below.
    EXPECT_EQ(FormatIpxAddress(address), "0000002A:7F0000016590");
    EXPECT_EQ(address.IpxSocketNumber(), 0x6590);
    // Converting back through IpxEndOf must give the original end, so no field is lost either way.
    EXPECT_EQ(IpxEndOf(address), end);
}

}  // namespace
}  // namespace relvane
