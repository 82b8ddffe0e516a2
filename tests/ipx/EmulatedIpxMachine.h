#pragma once
// A DOS machine in an emulator, as far as its IPX-over-UDP tunnel goes: it
// registers at a hub on 127.0.0.1, then sends and receives IPX packets
// through it. Its tunnel header is written and read here byte by byte, apart
// from the relay's own header code, so a fault there cannot hide itself.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "ipx/IpxTunnelHeader.h"
#include "LoopbackPeer.h"

namespace relvane::testing {

// One IPX packet as it crossed the tunnel.
struct TunnelPacket {
    uint16_t Checksum = 0;
    uint16_t Length = 0;
    uint8_t TransportControl = 0;
    uint8_t PacketType = 0;
    IpxEnd Destination;
    IpxEnd Source;
    Datagram Data;  // after the 30-byte header
};

inline const IpxNode RelayNode{0, 0, 0, 0, 0, 1};
inline const IpxNode BroadcastNode{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline IpxEnd EndAt(const IpxNode& node, uint16_t socket) { return IpxEnd{{0, 0, 0, 0}, node, socket}; }

// The bytes of one tunnel datagram: a header whose length field is 30 + the
// data's length, checksum 0xFFFF, then the data.
Datagram EncodeTunnelPacket(const IpxEnd& destination, const IpxEnd& source, const Datagram& data,
                            uint8_t packetType = 4);
std::optional<TunnelPacket> DecodeTunnelPacket(const Datagram& datagram);

// Quake's four-byte IPX prefix in front of game data.
Datagram WithPrefix(const Datagram& gameData);

class EmulatedIpxMachine {
public:
    explicit EmulatedIpxMachine(uint16_t hubPort) : HubPort(hubPort) {}

    // Sends the registration and waits for the hub's answer; the node it
    // names becomes the machine's own. The answer, or nullopt.
    std::optional<TunnelPacket> Register();
    // The node a hub on 127.0.0.1 must give this machine.
    IpxNode ExpectedNode() const;
    const IpxNode& Node() const { return OwnNode; }
    IpxEnd End(uint16_t socket) const { return EndAt(OwnNode, socket); }
    uint16_t UdpPort() const { return Peer.Port(); }

    // Sends data from this machine's socket fromSocket to destination.
    bool Send(uint16_t fromSocket, const IpxEnd& destination, const Datagram& data);
    bool SendRaw(const Datagram& datagram) { return Peer.SendTo(HubPort, datagram); }

    // Waits for one datagram from the hub and reads it as a tunnel packet.
    std::optional<TunnelPacket> Receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The raw datagram, for checks of the exact bytes.
    std::optional<Datagram> ReceiveRaw(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // True when nothing arrives within limit; used only after a later event
    // proved that the hub handled what was sent before.
    bool NothingWithin(std::chrono::milliseconds limit) { return Peer.NothingWithin(limit); }

private:
    LoopbackPeer Peer;
    uint16_t HubPort;
    IpxNode OwnNode{};
};

}  // namespace relvane::testing
