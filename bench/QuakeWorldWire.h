#pragma once
// The QuakeWorld datagrams of the game-rate lane, as the benchmark's client
// and fake server write and read them. Connectionless packets: four 0xFF
// bytes, then text ("getchallenge", "connect ...") or a reply byte ('c'
// challenge with its number, 'j' connection accepted). Sequenced game
// packets: a 32-bit sequence number and a 32-bit acknowledgement, then, from
// a client only, the 16-bit qport; all little-endian, written byte by byte.
// The payload of the lane's game packets is a game datagram (GameWire.h), so
// the receiver can check what came back.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "GameWire.h"

namespace relvane::bench {

inline constexpr size_t QuakeWorldClientHeaderSize = 10;
inline constexpr size_t QuakeWorldServerHeaderSize = 8;
inline constexpr int QuakeWorldProtocol = 28;

// The qport that the client of a lane's connection id sends.
inline uint16_t QuakeWorldQport(uint32_t connectionId) { return static_cast<uint16_t>(connectionId & 0xFFFF); }

Datagram QuakeWorldConnectionless(std::string_view text);
// The text after the four 0xFF bytes; nullopt for any other datagram.
std::optional<std::string> QuakeWorldConnectionlessText(std::span<const uint8_t> datagram);

// "connect 28 QPORT CHALLENGE "\name\..."".
Datagram QuakeWorldConnectRequest(uint16_t qport, int32_t challenge);
// The number of a 'c' challenge reply.
std::optional<int32_t> ParseQuakeWorldChallenge(std::span<const uint8_t> datagram);
bool IsQuakeWorldAccept(std::span<const uint8_t> datagram);

// A client's game packet around payload, written into out (resized).
void WriteQuakeWorldClientPacket(Datagram& out, uint32_t sequence, uint16_t qport, std::span<const uint8_t> payload);
// A server's game packet around payload.
Datagram QuakeWorldServerPacket(uint32_t sequence, uint32_t acknowledge, std::span<const uint8_t> payload);

// The payload of a sequenced packet (client or server, by header size);
// nullopt for a connectionless or too short datagram.
std::optional<std::span<const uint8_t>> QuakeWorldPayload(std::span<const uint8_t> datagram, size_t headerSize);
uint32_t QuakeWorldSequence(std::span<const uint8_t> packet);  // of a sequenced packet

}  // namespace relvane::bench
