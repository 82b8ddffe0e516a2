#pragma once
// QuakeWorld datagrams as the tests' fake client and server write and read
// them. Connectionless packets: four 0xFF bytes, then text. Sequenced game
// packets: a 32-bit sequence number, a 32-bit acknowledgement, then, from a
// client only, the 16-bit qport; all little-endian, written byte by byte.

#include <cstdint>
#include <optional>
#include <string>

#include "LoopbackPeer.h"

namespace relvane::testing {

Datagram Connectionless(const std::string& text);
// The text after the four 0xFF bytes; nullopt for a datagram that is not connectionless.
std::optional<std::string> ConnectionlessText(const Datagram& datagram);

struct GamePacket {
    uint32_t Sequence = 0;
    uint32_t Acknowledge = 0;
    uint16_t Qport = 0;  // client packets only
    Datagram Payload;
};

Datagram ClientGameDatagram(const GamePacket& packet);
Datagram ServerGameDatagram(const GamePacket& packet);
std::optional<GamePacket> ReadClientGameDatagram(const Datagram& datagram);
std::optional<GamePacket> ReadServerGameDatagram(const Datagram& datagram);

}  // namespace relvane::testing
