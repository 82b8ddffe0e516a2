#pragma once
// The header of IPX carried over UDP, as DOS emulators' IPX tunnels (DOSBox's
// IPXNET and its kin) send it: one UDP datagram holds one IPX packet, a
// 30-byte header followed by the data. Every number is big-endian and every
// field is read and written byte by byte:
//
//   0-1   checksum (0xFFFF: none)         16-17 destination socket
//   2-3   total length: 30 + data length  18-21 source network
//   4     transport control               22-27 source node
//   5     packet type                     28-29 source socket
//   6-9   destination network
//   10-15 destination node
//
// A node of a tunnelled machine is the IPv4 address (4 bytes) and UDP port
// (2 bytes) from which the hub hears it, both in network order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "SocketAddress.h"

namespace relvane {

using IpxNetwork = std::array<uint8_t, 4>;
using IpxNode = std::array<uint8_t, 6>;

inline constexpr IpxNode IpxBroadcastNode{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr IpxNode IpxZeroNode{};

// One end of an IPX packet: network, node and socket number.
struct IpxEnd {
    IpxNetwork Network{};
    IpxNode Node{};
    uint16_t Socket = 0;

    bool operator==(const IpxEnd&) const = default;
};

struct IpxTunnelHeader {
    static constexpr size_t Size = 30;
    // Socket number of the tunnel's registration and of its pings.
    static constexpr uint16_t EchoSocket = 2;
    static constexpr uint16_t NoChecksum = 0xFFFF;

    uint16_t Checksum = NoChecksum;
    uint16_t Length = Size;
    uint8_t TransportControl = 0;
    uint8_t PacketType = 0;
    IpxEnd Destination;
    IpxEnd Source;

    bool operator==(const IpxTunnelHeader&) const = default;
};

// Why a datagram is not a tunnelled IPX packet; each failure its own code.
enum class IpxHeaderError {
    None,
    ShorterThanHeader,   // fewer than 30 bytes
    LengthDisagrees,     // the length field is not the datagram's length
};

struct IpxHeaderReading {
    IpxTunnelHeader Header;  // meaningful when Error is None
    IpxHeaderError Error = IpxHeaderError::None;
};

// Reads the header of one whole datagram. The checksum is not examined:
// tunnels send 0xFFFF and nothing checks it.
IpxHeaderReading ReadIpxTunnelHeader(std::span<const uint8_t> datagram);

// Writes header into the first 30 bytes of out; false (nothing written)
// when out is shorter.
bool WriteIpxTunnelHeader(const IpxTunnelHeader& header, std::span<uint8_t> out);

// The node of a machine heard from an IPv4 address (its address and port).
IpxNode IpxNodeOfIpv4(const SocketAddress& ipv4);
// The IPv4 address (family 2) that a machine's node stands for.
SocketAddress Ipv4OfIpxNode(const IpxNode& node);

// The socket address (IPX form) of an IPX end, and back.
SocketAddress IpxSocketAddress(const IpxEnd& end);
IpxEnd IpxEndOf(const SocketAddress& address);

// Twelve uppercase hex digits, as in FormatIpxAddress.
std::string FormatIpxNode(const IpxNode& node);

}  // namespace relvane
