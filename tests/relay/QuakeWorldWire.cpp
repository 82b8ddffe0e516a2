#include "QuakeWorldWire.h"

namespace relvane::testing {
namespace {

constexpr size_t HeaderLength = 4;
constexpr size_t ServerHeaderLength = 8;
constexpr size_t ClientHeaderLength = 10;

bool StartsConnectionless(const Datagram& datagram) {
    if (datagram.size() < HeaderLength) return false;
    for (size_t i = 0; i < HeaderLength; ++i)
        if (datagram[i] != 0xFF) return false;
    return true;
}

void PutLong(Datagram& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 16) & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 24) & 0xFF));
}

uint32_t GetLong(const Datagram& in, size_t at) {
    return static_cast<uint32_t>(in[at]) | (static_cast<uint32_t>(in[at + 1]) << 8) |
           (static_cast<uint32_t>(in[at + 2]) << 16) | (static_cast<uint32_t>(in[at + 3]) << 24);
}

}  // namespace

Datagram Connectionless(const std::string& text) {
    const std::string bytes = std::string(HeaderLength, '\xFF') + text;
    return Datagram(bytes.begin(), bytes.end());
}

std::optional<std::string> ConnectionlessText(const Datagram& datagram) {
    if (!StartsConnectionless(datagram)) return std::nullopt;
    return std::string(datagram.begin() + HeaderLength, datagram.end());
}

Datagram ClientGameDatagram(const GamePacket& packet) {
    Datagram out;
    PutLong(out, packet.Sequence);
    PutLong(out, packet.Acknowledge);
    out.push_back(static_cast<uint8_t>(packet.Qport & 0xFF));
    out.push_back(static_cast<uint8_t>(packet.Qport >> 8));
    out.insert(out.end(), packet.Payload.begin(), packet.Payload.end());
    return out;
}

Datagram ServerGameDatagram(const GamePacket& packet) {
    Datagram out;
    PutLong(out, packet.Sequence);
    PutLong(out, packet.Acknowledge);
    out.insert(out.end(), packet.Payload.begin(), packet.Payload.end());
    return out;
}

std::optional<GamePacket> ReadClientGameDatagram(const Datagram& datagram) {
    if (datagram.size() < ClientHeaderLength || StartsConnectionless(datagram)) return std::nullopt;
    GamePacket packet;
    packet.Sequence = GetLong(datagram, 0);
    packet.Acknowledge = GetLong(datagram, 4);
    packet.Qport = static_cast<uint16_t>(datagram[8] | (datagram[9] << 8));
    packet.Payload.assign(datagram.begin() + ClientHeaderLength, datagram.end());
    return packet;
}

std::optional<GamePacket> ReadServerGameDatagram(const Datagram& datagram) {
    if (datagram.size() < ServerHeaderLength || StartsConnectionless(datagram)) return std::nullopt;
    GamePacket packet;
    packet.Sequence = GetLong(datagram, 0);
    packet.Acknowledge = GetLong(datagram, 4);
    packet.Payload.assign(datagram.begin() + ServerHeaderLength, datagram.end());
    return packet;
}

}  // namespace relvane::testing
