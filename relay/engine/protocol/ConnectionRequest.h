#pragma once
// Which client datagrams ask a server for a connection, by their whole
// shape: a NetQuake connection request (a control packet whose length field
// is the datagram's length, command 1), and QuakeWorld's "getchallenge" and
// "connect" (connectionless packets). A player's source address is chosen,
// and held for him, from the first of them on. Also the qport a QuakeWorld
// client names itself by: in its "connect" text, and in every sequenced
// packet it sends (after the sequence and the acknowledgement, 16 bits,
// little-endian), so that a client whose port changed is still known.
// Bytes past a datagram's end are never read.

#include <cstdint>
#include <optional>
#include <span>

namespace relvane {

// The server's answer that accepts a NetQuake connection request: a control
// packet with this command.
inline constexpr uint8_t ConnectionAcceptedCommand = 0x81;

enum class ConnectionRequestKind {
    None,
    NetQuake,             // control packet, command 1
    QuakeWorldChallenge,  // "getchallenge": the first step of a QuakeWorld connect
    QuakeWorldConnect,    // "connect PROTOCOL QPORT CHALLENGE ..."
};

ConnectionRequestKind ReadConnectionRequest(std::span<const uint8_t> gameData);

// A NetQuake control packet by its shape: 0x80 0x00, then the datagram's
// length in 16 bits, big-endian.
bool IsNetQuakeControlPacket(std::span<const uint8_t> gameData);

// The qport of a "connect" request; nullopt when it names none that fits.
std::optional<uint16_t> QuakeWorldConnectQport(std::span<const uint8_t> gameData);

// The qport of a client's sequenced packet; nullopt for a connectionless
// packet or one too short to carry it.
std::optional<uint16_t> SequencedPacketQport(std::span<const uint8_t> gameData);

}  // namespace relvane
