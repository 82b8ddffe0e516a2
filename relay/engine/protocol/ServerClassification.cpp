/*
 * Sorts server replies into ServerReplyKind values with a line to log, and rewrites the fields
 * that name the server. ClassifyServerDatagram tries the control-packet shape first, then the
 * connectionless prefix, and only control packets reach ControlReply, which switches on the
 * command byte. ReadAcceptedPort and WriteAcceptedPort work on a connection-accepted reply's port
 * field, RewriteServerInfo on a server-info reply's address text.
 */
#include "protocol/ServerClassification.h"

#include <cstring>

#include "protocol/GameDatagram.h"
#include "protocol/QuakeWorldConnectionless.h"

namespace relvane {
namespace {

ServerClassification ControlReply(std::span<const uint8_t> reply, const std::string& sourceText, uint16_t sourcePort) {
    const std::string from = sourceText + " Port " + std::to_string(sourcePort);
    const uint8_t command = ByteAt(reply, ControlCommandIndex);
    switch (command) {
        case 0x81:
            // A reply shorter than 9 bytes is not handed over but forwarded with a log line.
            if (reply.size() >= ConnectionAcceptedMinLength) return {ServerReplyKind::ConnectionAccepted, ""};
            // Too short to hold a port: nothing to hand over.
            return {ServerReplyKind::Forward, "Short Connection Accept From Server " + from + " L\u00e4nge " +
                                                  std::to_string(reply.size())};
        case 0x82: return {ServerReplyKind::Forward, "Connection request rejected"};
        case 0x83: return {ServerReplyKind::ServerInfo, ""};
        case 0x84: return {ServerReplyKind::Forward, "Player Info Reply from " + from};
        case 0x85: return {ServerReplyKind::Forward, "Rule Info Reply from " + from};
        default:
            // The command is logged in decimal: 0x86 prints as "134".
            return {ServerReplyKind::Forward, "Unknown Message From Server " + std::to_string(command) + " " + from +
                                                  " L\u00e4nge " + std::to_string(reply.size())};
    }
}

}  // namespace

ServerClassification ClassifyServerDatagram(std::span<const uint8_t> reply, const std::string& sourceText,
                                     uint16_t sourcePort) {
    // Only a whole shape counts: a game packet whose first bytes happen to
    // look like a control packet or a letter is relayed as it is, silently.
    if (IsControlPacket(reply)) return ControlReply(reply, sourceText, sourcePort);
    if (IsConnectionless(reply)) {
        const ServerReplyKind quakeWorld =
            StartsQuakeWorldSession(reply) ? ServerReplyKind::QuakeWorldConnection : ServerReplyKind::QuakeWorldReply;
        return {quakeWorld, "QuakeWorld Connection accepted"};
    }
    return {ServerReplyKind::Forward, ""};
}

uint16_t ReadAcceptedPort(std::span<const uint8_t> reply) {
    // Little-endian: bytes 0x40 and 0x9C give 0x9C40, port 40000; bytes 7 and 8, the field's upper
    // half, are not read.
    return static_cast<uint16_t>(ByteAt(reply, 5) | (ByteAt(reply, 6) << 8));
}

void WriteAcceptedPort(std::span<uint8_t> reply, uint16_t port) {
    // A shorter reply is left unchanged, which keeps the writes to bytes 5 to 8 inside it.
    if (reply.size() < ConnectionAcceptedMinLength) return;
    reply[5] = static_cast<uint8_t>(port & 0xFF);
    reply[6] = static_cast<uint8_t>(port >> 8);
    // The port fills only 16 bits, so the upper half of the 32-bit field is zeroed.
    reply[7] = 0;
    reply[8] = 0;
}

std::optional<size_t> RewriteServerInfo(std::span<uint8_t> buffer, size_t length, std::string_view localAddrText) {
    constexpr size_t TextStart = 5;
    // A length of 5 or less leaves no text to replace, and one past the buffer would read outside
    // it.
    if (length > buffer.size() || length <= TextStart) return std::nullopt;
    // The NUL is searched for only within the reply, not in the rest of the buffer.
    const auto* nul = static_cast<const uint8_t*>(std::memchr(buffer.data() + TextStart, 0, length - TextStart));
    if (nul == nullptr) return std::nullopt;
    const size_t oldTextLength = static_cast<size_t>(nul - buffer.data()) - TextStart;
    const size_t tailStart = TextStart + oldTextLength + 1;
    const size_t tailLength = length - tailStart;
    const size_t newLength = TextStart + localAddrText.size() + 1 + tailLength;
    // Checked before any write, so the buffer stays untouched on nullopt.
    if (newLength > buffer.size()) return std::nullopt;
    uint8_t* data = buffer.data();
    // The tail is moved before the text is copied: with a longer new text, copying first would
    // overwrite the tail's opening bytes; memmove allows the overlap.
    std::memmove(data + TextStart + localAddrText.size() + 1, data + tailStart, tailLength);
    std::memcpy(data + TextStart, localAddrText.data(), localAddrText.size());
    data[TextStart + localAddrText.size()] = 0;
    // Big-endian length, so 21 is written as 0x00, 0x15.
    data[2] = static_cast<uint8_t>((newLength >> 8) & 0xFF);
    data[3] = static_cast<uint8_t>(newLength & 0xFF);
    return newLength;
}

std::string ConnectionAcceptedLine(uint16_t acceptedPort, uint16_t sourcePort) {
    return "Connection request accepted. ServerPort : " + std::to_string(acceptedPort) +
           " LocalPort : " + std::to_string(sourcePort);
}

std::string ServerInfoLine(const std::string& sourceText, uint16_t sourcePort) {
    return "Server Info Reply from " + sourceText + " Port " + std::to_string(sourcePort);
}

}  // namespace relvane
