#pragma once
// An IPX socket on the relay's own node of the tunnelled IPX network: what an
// endpoint's client side is when the relay is the IPX hub. The hub hands
// each datagram for its socket number over a local datagram pair, source
// address in front, so the endpoint waits on this socket's descriptor beside
// its UDP socket as on any other. Sends go out through the hub's UDP port
// with a tunnel header.
//
// One loop uses a socket (its creator's, then the endpoint's). The hub is
// the engine's, which ends it only after every endpoint, and so every hub
// socket, has gone.

#include <memory>
#include <optional>

#include "sockets/DatagramSocket.h"
#include "ipx/IpxTunnelHub.h"
#include "PlatformSockets.h"

namespace relvane {

class IpxHubSocket final : public DatagramSocket {
public:
    // nullptr when the local pair cannot be made (error in LastSocketError()).
    static std::unique_ptr<IpxHubSocket> Open(IpxTunnelHub& hub);
    ~IpxHubSocket() override;  // Close()

    // Binds the socket number of local (an IPX address); 0 takes a free
    // dynamic one. Fails when the number is taken or is the hub's own.
    bool Bind(const SocketAddress& local) override;
    // Every IPX socket of the tunnel may broadcast.
    bool EnableBroadcast() override { return true; }
    // The relay's network and node, and the bound socket number (0 before Bind).
    std::optional<SocketAddress> LocalAddress() const override;
    int ReceiveFrom(uint8_t* buffer, size_t capacity, SocketAddress& source) override;
    int SendTo(const uint8_t* data, size_t length, const SocketAddress& destination) override;
    bool Close() override;
    int WaitHandle() const override { return Incoming.NativeHandle(); }

private:
    IpxHubSocket(IpxTunnelHub& hub, LocalDatagramEnd incoming, LocalDatagramEnd delivery);

    IpxTunnelHub& Hub;
    LocalDatagramEnd Incoming;  // this socket's end: the hub's datagrams arrive here
    LocalDatagramEnd Delivery;  // the hub's end, until Bind hands it over
    uint16_t SocketNumber = 0;
    bool Bound = false;
};

}  // namespace relvane
