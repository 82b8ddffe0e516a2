#include "EmulatedIpxMachine.h"

namespace relvane::testing {
namespace {

void Put16(Datagram& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

void PutEnd(Datagram& out, const IpxEnd& end) {
    out.insert(out.end(), end.Network.begin(), end.Network.end());
    out.insert(out.end(), end.Node.begin(), end.Node.end());
    Put16(out, end.Socket);
}

uint16_t Get16(const Datagram& in, size_t at) { return static_cast<uint16_t>((in[at] << 8) | in[at + 1]); }

IpxEnd GetEnd(const Datagram& in, size_t at) {
    IpxEnd end;
    for (size_t i = 0; i < 4; ++i) end.Network[i] = in[at + i];
    for (size_t i = 0; i < 6; ++i) end.Node[i] = in[at + 4 + i];
    end.Socket = Get16(in, at + 10);
    return end;
}

}  // namespace

Datagram EncodeTunnelPacket(const IpxEnd& destination, const IpxEnd& source, const Datagram& data,
                            uint8_t packetType) {
    Datagram out;
    Put16(out, 0xFFFF);
    Put16(out, static_cast<uint16_t>(30 + data.size()));
    out.push_back(0);  // transport control
    out.push_back(packetType);
    PutEnd(out, destination);
    PutEnd(out, source);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::optional<TunnelPacket> DecodeTunnelPacket(const Datagram& datagram) {
    if (datagram.size() < 30) return std::nullopt;
    TunnelPacket packet;
    packet.Checksum = Get16(datagram, 0);
    packet.Length = Get16(datagram, 2);
    packet.TransportControl = datagram[4];
    packet.PacketType = datagram[5];
    packet.Destination = GetEnd(datagram, 6);
    packet.Source = GetEnd(datagram, 18);
    packet.Data.assign(datagram.begin() + 30, datagram.end());
    return packet;
}

Datagram WithPrefix(const Datagram& gameData) {
    Datagram datagram{0x01, 0x02, 0x03, 0x04};  // content ignored by the relay
    datagram.insert(datagram.end(), gameData.begin(), gameData.end());
    return datagram;
}

std::optional<TunnelPacket> EmulatedIpxMachine::Register() {
    // All addresses zero, to the echo socket: what the emulator sends first.
    if (!SendRaw(EncodeTunnelPacket(EndAt({}, 2), EndAt({}, 2), {}, 0))) return std::nullopt;
    std::optional<TunnelPacket> answer = Receive();
    if (answer) OwnNode = answer->Destination.Node;
    return answer;
}

IpxNode EmulatedIpxMachine::ExpectedNode() const {
    const uint16_t port = Peer.Port();
    return {127, 0, 0, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
}

bool EmulatedIpxMachine::Send(uint16_t fromSocket, const IpxEnd& destination, const Datagram& data) {
    return SendRaw(EncodeTunnelPacket(destination, End(fromSocket), data));
}

std::optional<TunnelPacket> EmulatedIpxMachine::Receive(std::chrono::milliseconds limit) {
    const std::optional<Datagram> raw = ReceiveRaw(limit);
    return raw ? DecodeTunnelPacket(*raw) : std::nullopt;
}

std::optional<Datagram> EmulatedIpxMachine::ReceiveRaw(std::chrono::milliseconds limit) {
    std::optional<Received> received = Peer.Receive(limit);
    if (!received) return std::nullopt;
    return std::move(received->Data);
}

}  // namespace relvane::testing
