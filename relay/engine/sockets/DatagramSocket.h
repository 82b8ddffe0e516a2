#pragma once
// A datagram socket as a relay endpoint uses it. The platform's UDP (and,
// where the platform has them, IPX) sockets are one kind; the engine's
// EnginePlatform decides which kind each endpoint gets, so that other
// kinds of socket, and tests' failing ones, fit in without touching the
// endpoint.
//
// Failures are values, as in the platform layer: false, -1 or nullopt, with
// the error code left for LastSocketError().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "PlatformSockets.h"
#include "SocketAddress.h"

namespace relvane {

class DatagramSocket {
public:
    virtual ~DatagramSocket() = default;

    virtual bool Bind(const SocketAddress& local) = 0;
    virtual bool EnableBroadcast() = 0;
    virtual std::optional<SocketAddress> LocalAddress() const = 0;
    // One datagram of at most capacity bytes; a longer one is consumed and
    // reported as a failure, never cut.
    virtual int ReceiveFrom(uint8_t* buffer, size_t capacity, SocketAddress& source) = 0;
    virtual int SendTo(const uint8_t* data, size_t length, const SocketAddress& destination) = 0;
    // Datagrams in arrival order, at least one slot filled, as
    // UdpSocket::ReceiveBatch. This default takes one datagram: a socket that
    // cannot tell whether another is waiting must not block for a second.
    virtual size_t ReceiveBatch(std::span<ReceiveSlot> batch) {
        if (batch.empty()) return 0;
        ReceiveSlot& slot = batch.front();
        slot.Length = ReceiveFrom(slot.Buffer, slot.Capacity, slot.Source);
        slot.Error = slot.Length < 0 ? LastSocketError() : 0;
        return 1;
    }
    // Every slot's datagram to destination, in order, each with its outcome.
    virtual void SendBatch(std::span<SendSlot> batch, const SocketAddress& destination) {
        for (SendSlot& slot : batch) {
            slot.Sent = SendTo(slot.Data.data(), slot.Data.size(), destination);
            slot.Error = slot.Sent < 0 ? LastSocketError() : 0;
        }
    }
    // False if closing failed; the socket is unusable afterwards either way.
    virtual bool Close() = 0;
    // The descriptor that a wait watches to learn that a datagram is waiting.
    virtual int WaitHandle() const = 0;
};

}  // namespace relvane
