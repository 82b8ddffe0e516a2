#pragma once
// What a listener makes of a client datagram. A datagram makes the relay act
// only when its whole shape says so; anything else is game data, relayed
// without a log line. The shapes, on the game data (after the IPX prefix):
//   - a remote-control request: exactly 11 bytes, 0xA0, the length field 11
//     (little-endian) and a query (0) or set (1) command;
//   - a control packet: 0x80, 0x00, then a big-endian length that equals the
//     game data's length, as the game's own control header has it, and a
//     command byte (so at least 5 bytes);
//   - a QuakeWorld connectionless request: four 0xFF bytes, then a text
//     command beginning with a lower-case letter; "connect" is the
//     connection request, which also starts or re-points the QuakeWorld child.
// A QuakeWorld client's sequenced game packets begin with a sequence number
// whose low byte may be anything; none of them has one of these shapes
// short of a sequence number no game reaches.

#include <cstdint>
#include <span>
#include <string>

namespace relvane {

enum class ClientDatagramKind {
    Forward,             // relayed to the target server
    QuakeWorldConnect,   // relayed; also starts or re-points the QuakeWorld child
    RemoteControl,       // answered by the remote-control service, never relayed
};

struct ClientClassification {
    ClientDatagramKind Kind = ClientDatagramKind::Forward;
    std::string LogLine;  // empty: nothing to log
    // Answered with more than it carries: NetQuake's server, player and rule
    // information requests, QuakeWorld's status (IsQuakeWorldQuery). Such
    // queries are held to the query budget (QueryBudget).
    bool Query = false;
};

// receivedLength counts the IPX prefix where there is one.
ClientClassification ClassifyClientDatagram(std::span<const uint8_t> gameData, size_t receivedLength,
                                     const std::string& sourceText, uint16_t sourcePort);

}  // namespace relvane
