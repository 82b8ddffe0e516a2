/*
 * Decides what a client datagram makes the relay do and which line, if any, to log. Remote-control
 * requests, control packets and QuakeWorld connectionless requests are tried in that order, and
 * anything else falls through to plain forwarding with no log line.
 */
#include "protocol/ClientClassification.h"

#include "RemoteControlPacket.h"
#include "protocol/GameDatagram.h"
#include "protocol/QuakeWorldConnectionless.h"

namespace relvane {
namespace {

std::string ControlRequestLine(uint8_t command, size_t receivedLength, const std::string& sourceText,
                               uint16_t sourcePort) {
    const std::string from = sourceText + " Port " + std::to_string(sourcePort);
    switch (command) {
        case 1: return "Connection Request from " + from;
        case 2: return "Server Info Request from " + from;
        case 3: return "Player Info Request from " + from;
        case 4: return "Rule Info Request from " + from;
        default:
            // "Länge" is German for length; the line is UTF-8.
            return "Unknown Message from Client " + std::to_string(command) + " " + from + " L\u00e4nge " +
                   std::to_string(receivedLength);
    }
}

// ByteAt gives 0 for a datagram that ends at the marker, so it fails the lower-case test and gets
// the default: forwarded, unlogged, not a query.
ClientClassification QuakeWorldRequest(std::span<const uint8_t> gameData) {
    if (IsQuakeWorldConnectRequest(gameData))
        return {ClientDatagramKind::QuakeWorldConnect, "Quake World Connection Request from Client"};
    const uint8_t command = ByteAt(gameData, ConnectionlessCommandIndex);
    if (command >= 'a' && command <= 'z')
        return {ClientDatagramKind::Forward, "Quake World Request from Client", IsQuakeWorldQuery(gameData)};
    return {};
}

}  // namespace

ClientClassification ClassifyClientDatagram(std::span<const uint8_t> gameData, size_t receivedLength,
                                     const std::string& sourceText, uint16_t sourcePort) {
    // This is checked before the control-packet shape, so a remote-control request is answered and
    // never relayed.
    if (RemoteControlPacket::HasRequestShape(gameData)) return {ClientDatagramKind::RemoteControl, ""};
    if (IsControlPacket(gameData)) {
        const uint8_t command = gameData[ControlCommandIndex];
        constexpr uint8_t ServerInfo = 2, PlayerInfo = 3, RuleInfo = 4;
        // Connection requests (command 1) and unknown commands are logged and forwarded but not
        // held to the query budget.
        const bool query = command == ServerInfo || command == PlayerInfo || command == RuleInfo;
        return {ClientDatagramKind::Forward, ControlRequestLine(command, receivedLength, sourceText, sourcePort),
                query};
    }
    if (IsConnectionless(gameData)) return QuakeWorldRequest(gameData);
    return {};
}

}  // namespace relvane
