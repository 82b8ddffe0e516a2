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

}  // namespace relvane
