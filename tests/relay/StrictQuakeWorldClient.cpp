#include "StrictQuakeWorldClient.h"

namespace relvane::testing {

StrictQuakeWorldClient::StrictQuakeWorldClient(uint16_t relayPort, uint16_t qport)
    : Relay(LoopbackAddress(relayPort)), OwnQport(qport) {}

bool StrictQuakeWorldClient::Send(const Datagram& datagram) { return Socket.SendTo(Relay, datagram); }

std::optional<Datagram> StrictQuakeWorldClient::Receive(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        std::optional<Received> received = Socket.Receive(left);
        if (!received) return std::nullopt;
        if (received->From.Ipv4() == Relay.Ipv4() && received->From.Port() == Relay.Port()) return received->Data;
        ++DroppedCount;
    }
}

std::optional<std::string> StrictQuakeWorldClient::ReceiveConnectionless(std::chrono::milliseconds limit) {
    const std::optional<Datagram> datagram = Receive(limit);
    if (!datagram) return std::nullopt;
    return ConnectionlessText(*datagram);
}

std::optional<std::string> StrictQuakeWorldClient::RequestChallenge() {
    if (!SendConnectionless("getchallenge\n")) return std::nullopt;
    const std::optional<std::string> reply = ReceiveConnectionless();
    if (!reply || reply->empty() || (*reply)[0] != 'c') return std::nullopt;
    return reply->substr(1);
}

bool StrictQuakeWorldClient::SendConnect(const std::string& challenge) {
    return SendConnectionless("connect 28 " + std::to_string(OwnQport) + " " + challenge +
                              " \"\\name\\player" + std::to_string(OwnQport) + "\"\n");
}

bool StrictQuakeWorldClient::Connect() {
    const std::optional<std::string> challenge = RequestChallenge();
    if (!challenge || !SendConnect(*challenge)) return false;
    const std::optional<std::string> reply = ReceiveConnectionless();
    return reply && reply->starts_with("j");
}

bool StrictQuakeWorldClient::SendGame(uint32_t sequence, const Datagram& payload) {
    return Send(ClientGameDatagram({sequence, LastReceived, OwnQport, payload}));
}

std::optional<GamePacket> StrictQuakeWorldClient::ReceiveGame(std::chrono::milliseconds limit) {
    const std::optional<Datagram> datagram = Receive(limit);
    if (!datagram) return std::nullopt;
    std::optional<GamePacket> packet = ReadServerGameDatagram(*datagram);
    if (packet) LastReceived = packet->Sequence;
    return packet;
}

}  // namespace relvane::testing
