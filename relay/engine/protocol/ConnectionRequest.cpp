/*
 * Reads connection requests and qports from client game data. NetQuake control packets are judged
 * by their header; QuakeWorld requests are judged by the words of their connectionless text, split
 * on spaces, newlines and NUL bytes.
 */
#include "protocol/ConnectionRequest.h"

#include <charconv>
#include <string_view>

#include "protocol/GameDatagram.h"
#include "protocol/QuakeWorldConnectionless.h"

namespace relvane {
namespace {

constexpr uint8_t NetQuakeConnectCommand = 1;
// Sequence and acknowledgement, 32 bits each, come before the qport.
constexpr size_t QportIndex = 8;

std::string_view ConnectionlessText(std::span<const uint8_t> gameData) {
    // A datagram that is not connectionless gives an empty view, so NextWord finds no command and
    // callers see None or nullopt.
    if (!IsConnectionless(gameData)) return {};
    const std::span<const uint8_t> text = gameData.subspan(ConnectionlessCommandIndex);
    return std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string_view NextWord(std::string_view& text) {
    const size_t start = text.find_first_not_of(' ');
    // When the text is empty or all blanks, it is emptied too, so every further call returns an
    // empty word.
    if (start == std::string_view::npos) return text = {};
    text.remove_prefix(start);
    // The count of 3 puts the NUL in the set; with none found, the word runs to the end. For "
    // connect 28" the word is "connect" and text is left as " 28".
    const size_t end = std::min(text.find_first_of(" \n\0", 0, 3), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

}  // namespace

bool IsNetQuakeControlPacket(std::span<const uint8_t> gameData) {
    if (gameData.size() < ControlCommandIndex + 1) return false;
    const size_t length = static_cast<size_t>(gameData[2]) << 8 | gameData[3];
    return gameData[0] == ControlPacketByte && gameData[1] == 0 && length == gameData.size();
}

ConnectionRequestKind ReadConnectionRequest(std::span<const uint8_t> gameData) {
    // A control packet whose command is not 1 gives None, and its bytes are never read as text.
    if (IsNetQuakeControlPacket(gameData))
        return gameData[ControlCommandIndex] == NetQuakeConnectCommand ? ConnectionRequestKind::NetQuake
                                                                       : ConnectionRequestKind::None;
    std::string_view text = ConnectionlessText(gameData);
    const std::string_view command = NextWord(text);
    if (command == "getchallenge") return ConnectionRequestKind::QuakeWorldChallenge;
    if (command == "connect") return ConnectionRequestKind::QuakeWorldConnect;
    return ConnectionRequestKind::None;
}

std::optional<uint16_t> QuakeWorldConnectQport(std::span<const uint8_t> gameData) {
    std::string_view text = ConnectionlessText(gameData);
    if (NextWord(text) != "connect") return std::nullopt;
    NextWord(text);  // the protocol version
    const std::string_view qport = NextWord(text);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(qport.data(), qport.data() + qport.size(), value);
    // The whole third word must be digits and fit 16 bits: "connect 28 27001" gives 27001, while
    // "27001x", "-1" or "70000" give nullopt.
    if (error != std::errc() || end != qport.data() + qport.size() || qport.empty() || value > 0xFFFF)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<uint16_t> SequencedPacketQport(std::span<const uint8_t> gameData) {
    if (gameData.size() < QportIndex + 2 || IsConnectionless(gameData)) return std::nullopt;
    // Little-endian: bytes 0x39 then 0x69 give 0x6939, which is 26937. At least 10 bytes are
    // needed.
    return static_cast<uint16_t>(gameData[QportIndex] | gameData[QportIndex + 1] << 8);
}

}  // namespace relvane
