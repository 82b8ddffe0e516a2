#pragma once
// A listener's client side: the listening socket every client sends to
// first, and the buffer where a server's reply is received and rewritten
// before it goes back out from there. The listener and its parts (flows,
// sessions, hand-overs) send to clients only through it, so the family's
// prefix (IPX's four bytes) is always put in front.
//
// Loop thread of its listener only (the set-up on the creator's thread).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "SocketAddress.h"
#include "endpoint/DatagramBuffer.h"
#include "family/ClientFamily.h"
#include "sockets/DatagramSocket.h"

namespace relvane {

class ListenerClientSide {
public:
    ListenerClientSide(const ClientFamily& family, size_t bufferSize) : Family(family), Buffer(bufferSize) {}

    // Set-up: the listening socket, open and bound.
    void TakeSocket(std::unique_ptr<DatagramSocket> socket) { Socket = std::move(socket); }
    bool HasSocket() const { return Socket != nullptr; }
    DatagramSocket& Listening() { return *Socket; }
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
    const ClientFamily& Family;
    std::unique_ptr<DatagramSocket> Socket;
    DatagramBuffer Buffer;
};

}  // namespace relvane
