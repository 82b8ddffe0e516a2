#pragma once
// A QuakeWorld client on 127.0.0.1 with a system-chosen port, as strict as
// today's clients: it talks to one address and port (the relay's listening
// port) and drops every datagram from anywhere else, connectionless replies
// and game packets alike, counting what it dropped.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "LoopbackPeer.h"
#include "QuakeWorldWire.h"

namespace relvane::testing {

class StrictQuakeWorldClient {
public:
    StrictQuakeWorldClient(uint16_t relayPort, uint16_t qport);

    uint16_t Port() const { return Socket.Port(); }
    SocketAddress Address() const { return Socket.Address(); }
    uint16_t Qport() const { return OwnQport; }

    bool Send(const Datagram& datagram);
    // The next datagram from the relay within limit; others are dropped.
    std::optional<Datagram> Receive(std::chrono::milliseconds limit = std::chrono::seconds(5));

    bool SendConnectionless(const std::string& text) { return Send(Connectionless(text)); }
    // The text of the next connectionless reply from the relay.
    std::optional<std::string> ReceiveConnectionless(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // "getchallenge": the challenge of the 'c' reply, as text.
    std::optional<std::string> RequestChallenge();
    bool SendConnect(const std::string& challenge);
    // The whole handshake: true once the server has accepted ('j').
    bool Connect();

    // A game packet with the given sequence, acknowledging the last one received.
    bool SendGame(uint32_t sequence, const Datagram& payload);
    std::optional<GamePacket> ReceiveGame(std::chrono::milliseconds limit = std::chrono::seconds(5));

    int Dropped() const { return DroppedCount; }

private:
    LoopbackPeer Socket;
    const SocketAddress Relay;
    const uint16_t OwnQport;
    uint32_t LastReceived = 0;
    int DroppedCount = 0;
};

}  // namespace relvane::testing
