#include "QuakeWorldWire.h"

#include <algorithm>
#include <charconv>

namespace relvane::bench {
namespace {

constexpr size_t ConnectionlessHeaderSize = 4;
constexpr uint8_t ConnectionlessByte = 0xFF;
constexpr uint8_t ChallengeByte = 'c';
constexpr uint8_t AcceptedByte = 'j';

bool StartsConnectionless(std::span<const uint8_t> datagram) {
    return datagram.size() >= ConnectionlessHeaderSize &&
           std::all_of(datagram.begin(), datagram.begin() + ConnectionlessHeaderSize,
                       [](uint8_t byte) { return byte == ConnectionlessByte; });
}

void PutLittle32(Datagram& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    out[at + 2] = static_cast<uint8_t>((value >> 16) & 0xFF);
    out[at + 3] = static_cast<uint8_t>((value >> 24) & 0xFF);
}

}  // namespace

Datagram QuakeWorldConnectionless(std::string_view text) {
    // Sized first: GCC 12 misreads an insert behind the four bytes as out of bounds.
    Datagram datagram(ConnectionlessHeaderSize + text.size(), ConnectionlessByte);
    std::copy(text.begin(), text.end(), datagram.begin() + ConnectionlessHeaderSize);
    return datagram;
}

std::optional<std::string> QuakeWorldConnectionlessText(std::span<const uint8_t> datagram) {
    if (!StartsConnectionless(datagram)) return std::nullopt;
    return std::string(datagram.begin() + ConnectionlessHeaderSize, datagram.end());
}

Datagram QuakeWorldConnectRequest(uint16_t qport, int32_t challenge) {
    return QuakeWorldConnectionless("connect " + std::to_string(QuakeWorldProtocol) + " " + std::to_string(qport) + " " +
                                    std::to_string(challenge) + " \"\\name\\bench" + std::to_string(qport) + "\"\n");
}

std::optional<int32_t> ParseQuakeWorldChallenge(std::span<const uint8_t> datagram) {
    if (!StartsConnectionless(datagram) || datagram.size() <= ConnectionlessHeaderSize + 1 ||
        datagram[ConnectionlessHeaderSize] != ChallengeByte)
        return std::nullopt;
    const char* first = reinterpret_cast<const char*>(datagram.data()) + ConnectionlessHeaderSize + 1;
    const char* last = reinterpret_cast<const char*>(datagram.data()) + datagram.size();
    int32_t challenge = 0;
    if (std::from_chars(first, last, challenge).ec != std::errc()) return std::nullopt;
    return challenge;
}

bool IsQuakeWorldAccept(std::span<const uint8_t> datagram) {
    return StartsConnectionless(datagram) && datagram.size() > ConnectionlessHeaderSize &&
           datagram[ConnectionlessHeaderSize] == AcceptedByte;
}

void WriteQuakeWorldClientPacket(Datagram& out, uint32_t sequence, uint16_t qport, std::span<const uint8_t> payload) {
    out.resize(QuakeWorldClientHeaderSize + payload.size());
    PutLittle32(out, 0, sequence);
    PutLittle32(out, 4, 0);  // nothing acknowledged: the lane does not need it
    out[8] = static_cast<uint8_t>(qport & 0xFF);
    out[9] = static_cast<uint8_t>(qport >> 8);
    std::copy(payload.begin(), payload.end(), out.begin() + QuakeWorldClientHeaderSize);
}

Datagram QuakeWorldServerPacket(uint32_t sequence, uint32_t acknowledge, std::span<const uint8_t> payload) {
    Datagram out(QuakeWorldServerHeaderSize + payload.size());
    PutLittle32(out, 0, sequence);
    PutLittle32(out, 4, acknowledge);
    std::copy(payload.begin(), payload.end(), out.begin() + QuakeWorldServerHeaderSize);
    return out;
}

std::optional<std::span<const uint8_t>> QuakeWorldPayload(std::span<const uint8_t> datagram, size_t headerSize) {
    if (datagram.size() < headerSize || StartsConnectionless(datagram)) return std::nullopt;
    return datagram.subspan(headerSize);
}

uint32_t QuakeWorldSequence(std::span<const uint8_t> packet) {
    if (packet.size() < 4) return 0;
    return static_cast<uint32_t>(packet[0]) | (static_cast<uint32_t>(packet[1]) << 8) |
           (static_cast<uint32_t>(packet[2]) << 16) | (static_cast<uint32_t>(packet[3]) << 24);
}

}  // namespace relvane::bench
