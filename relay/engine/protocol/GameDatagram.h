#pragma once
// Reading the game's datagrams, as both classifications do: byte access that
// never reads past a datagram's end, the marker of a control packet, and the
// prefix that IPX clients put in front of their game data.

#include <cstddef>
#include <cstdint>
#include <span>

namespace relvane {

// Byte index of a datagram, 0 past its end: a short datagram never shows
// bytes of an earlier one.
inline uint8_t ByteAt(std::span<const uint8_t> datagram, size_t index) {
    return index < datagram.size() ? datagram[index] : 0;
}

// The four zero bytes in front of every datagram to and from an IPX client:
// an IPX client's game data starts after them.
inline constexpr size_t IpxPrefixLength = 4;

// Byte 0 of a control packet; its command code is byte 4.
inline constexpr uint8_t ControlPacketByte = 0x80;
inline constexpr size_t ControlCommandIndex = 4;

// A control packet as the game itself takes one: its first four bytes, read
// as a big-endian number, are 0x80000000 plus the packet's length, and a
// command byte follows. A QuakeWorld sequenced packet whose sequence number
// ends in 0x80 almost never agrees.
inline bool IsControlPacket(std::span<const uint8_t> datagram) {
    if (datagram.size() <= ControlCommandIndex) return false;
    const size_t lengthField = (static_cast<size_t>(datagram[2]) << 8) | datagram[3];
    return datagram[0] == ControlPacketByte && datagram[1] == 0 && lengthField == datagram.size();
}

}  // namespace relvane
