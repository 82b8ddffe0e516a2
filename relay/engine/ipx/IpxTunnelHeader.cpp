/*
 * Reads and writes the 30-byte tunnel header field by field in big-endian order, and converts
 * between a machine's IPX node, its IPv4 socket address and the IPX form of a socket address.
 * ReadIpxTunnelHeader and WriteIpxTunnelHeader share one end layout through ReadEnd and WriteEnd:
 * network at offset 0, node at 4 and socket at 10 within each 12-byte end.
 */
#include "ipx/IpxTunnelHeader.h"

namespace relvane {
namespace {

uint16_t ReadBigEndian16(std::span<const uint8_t> bytes, size_t at) {
    // The byte at `at` is the high one, so bytes 0x12, 0x34 read as 0x1234. Nothing here checks
    // bounds: ReadIpxTunnelHeader rejects datagrams under 30 bytes before any read.
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

void WriteBigEndian16(std::span<uint8_t> bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

// An end starts at byte 6 (destination) or 18 (source).
IpxEnd ReadEnd(std::span<const uint8_t> bytes, size_t at) {
    IpxEnd end;
    for (size_t i = 0; i < end.Network.size(); ++i) end.Network[i] = bytes[at + i];
    for (size_t i = 0; i < end.Node.size(); ++i) end.Node[i] = bytes[at + 4 + i];
    // The socket sits 10 bytes into the end, so it is bytes 16-17 for the destination and 28-29
    // for the source.
    end.Socket = ReadBigEndian16(bytes, at + 10);
    return end;
}

void WriteEnd(const IpxEnd& end, std::span<uint8_t> bytes, size_t at) {
    for (size_t i = 0; i < end.Network.size(); ++i) bytes[at + i] = end.Network[i];
    for (size_t i = 0; i < end.Node.size(); ++i) bytes[at + 4 + i] = end.Node[i];
    WriteBigEndian16(bytes, at + 10, end.Socket);
}

constexpr size_t DestinationAt = 6;
constexpr size_t SourceAt = 18;

}  // namespace

IpxHeaderReading ReadIpxTunnelHeader(std::span<const uint8_t> datagram) {
    IpxHeaderReading reading;
    if (datagram.size() < IpxTunnelHeader::Size) {
        reading.Error = IpxHeaderError::ShorterThanHeader;
        return reading;
    }
    IpxTunnelHeader& header = reading.Header;
    header.Checksum = ReadBigEndian16(datagram, 0);
    header.Length = ReadBigEndian16(datagram, 2);
    header.TransportControl = datagram[4];
    header.PacketType = datagram[5];
    header.Destination = ReadEnd(datagram, DestinationAt);
    header.Source = ReadEnd(datagram, SourceAt);
    // The fields are filled even when the lengths disagree, so a caller can report the length that
    // was claimed. A datagram over 65535 bytes always disagrees, since the field has 16 bits.
    if (header.Length != datagram.size()) reading.Error = IpxHeaderError::LengthDisagrees;
    return reading;
}

bool WriteIpxTunnelHeader(const IpxTunnelHeader& header, std::span<uint8_t> out) {
    // Checked before any byte is written, so a short buffer is left untouched.
    if (out.size() < IpxTunnelHeader::Size) return false;
    WriteBigEndian16(out, 0, header.Checksum);
    WriteBigEndian16(out, 2, header.Length);
    out[4] = header.TransportControl;
    out[5] = header.PacketType;
    WriteEnd(header.Destination, out, DestinationAt);
    WriteEnd(header.Source, out, SourceAt);
    return true;
}

IpxNode IpxNodeOfIpv4(const SocketAddress& ipv4) {
    // Bytes 4-7 of the record are the address and 2-3 the port, both in
    // network order already.
    const SocketAddressBytes& b = ipv4.Bytes;
    return {b[4], b[5], b[6], b[7], b[2], b[3]};
}

SocketAddress Ipv4OfIpxNode(const IpxNode& node) {
    // Port 0 is replaced by the node's last two bytes, which are already in network order, so no
    // byte swap is needed. This undoes IpxNodeOfIpv4.
    SocketAddress address = MakeIpv4Address({node[0], node[1], node[2], node[3]}, 0);
    address.Bytes[2] = node[4];
    address.Bytes[3] = node[5];
    return address;
}

SocketAddress IpxSocketAddress(const IpxEnd& end) {
    SocketAddress address;
    address.SetFamily(FamilyIpx);
    // In the IPX record, the network takes bytes 2-5 and the node bytes 6-11; the socket number is
    // set through SetIpxSocketNumber.
    for (size_t i = 0; i < end.Network.size(); ++i) address.Bytes[2 + i] = end.Network[i];
    for (size_t i = 0; i < end.Node.size(); ++i) address.Bytes[6 + i] = end.Node[i];
    address.SetIpxSocketNumber(end.Socket);
    return address;
}

IpxEnd IpxEndOf(const SocketAddress& address) {
    IpxEnd end;
    // Reads the same byte positions that IpxSocketAddress writes, so the two round-trip an end.
    for (size_t i = 0; i < end.Network.size(); ++i) end.Network[i] = address.Bytes[2 + i];
    for (size_t i = 0; i < end.Node.size(); ++i) end.Node[i] = address.Bytes[6 + i];
    end.Socket = address.IpxSocketNumber();
    return end;
}

std::string FormatIpxNode(const IpxNode& node) {
    SocketAddress address;
    // Only the node bytes are set: the network part of the formatted text is cut away, so its
    // bytes do not matter.
    for (size_t i = 0; i < node.size(); ++i) address.Bytes[6 + i] = node[i];
    return FormatIpxAddress(address).substr(9);  // after "NNNNNNNN:"
}

}  // namespace relvane
