#pragma once
// A listener's client side: the listening sockets every client sends to
// first (one, or one for each given address), and the buffer where a
// server's reply is received and rewritten before it goes back out from
// the socket of the client's family. The listener and its parts (flows,
// sessions, hand-overs) send to clients only through it, so the family's
// prefix (IPX's four bytes) is always put in front.
//
// Loop thread of its listener only (the set-up on the creator's thread).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "SocketAddress.h"
#include "endpoint/DatagramBuffer.h"
#include "family/ClientFamily.h"
#include "sockets/DatagramSocket.h"

namespace relvane {

class ListenerClientSide {
public:
    ListenerClientSide(const ClientFamily& family, size_t bufferSize) : Family(family), Buffer(bufferSize) {}

    // Set-up: a listening socket, open and bound at bound.
    void TakeSocket(std::unique_ptr<DatagramSocket> socket, const SocketAddress& bound);
    bool HasSocket() const { return !Sockets.empty(); }
    size_t SocketCount() const { return Sockets.size(); }
    DatagramSocket& Listening(size_t index) { return *Sockets[index].Socket; }
    // The socket that answers client: the one bound in its family, else
    // the first (a dual-stack socket serves IPv4 clients too).
    DatagramSocket& ListeningFor(const SocketAddress& client);
    // The first socket's local address (every socket has the same port).
    std::optional<SocketAddress> LocalAddress() const;

    // Where a reply is received and rewritten.
    DatagramBuffer& ReplyBuffer() { return Buffer; }
    // The first length bytes of the reply buffer to client; false when the
    // send failed, with the error left for LastSocketError().
    bool SendBuffered(size_t length, const SocketAddress& client);
    // A datagram from elsewhere, copied into the reply buffer first; false
    // also when it would not fit.
    bool Send(std::span<const uint8_t> datagram, const SocketAddress& client);

private:
    struct BoundSocket {
        std::unique_ptr<DatagramSocket> Socket;
        uint16_t Family = 0;
    };
    const ClientFamily& Family;
    std::vector<BoundSocket> Sockets;
    DatagramBuffer Buffer;
};

}  // namespace relvane
