#pragma once
// An endpoint's receive buffer: room for the largest datagram an endpoint
// handles, with the four bytes of the IPX prefix reserved in front of it, so
// that a datagram bound for an IPX client is sent from where it was received
// (or rewritten) without a copy. The prefix room belongs to the buffer alone:
// callers see the datagram area and, to send, the datagram with its prefix.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "protocol/GameDatagram.h"

namespace relvane {

class DatagramBuffer {
public:

    explicit DatagramBuffer(size_t capacity)
        : Bytes(std::make_unique<uint8_t[]>(IpxPrefixLength + capacity)), DatagramCapacity(capacity) {}  // all zero

    size_t Capacity() const { return DatagramCapacity; }
    // Where datagrams are received and rewritten: Capacity() bytes.
    uint8_t* Datagrams() { return Bytes.get() + IpxPrefixLength; }
    std::span<uint8_t> Datagram(size_t length) { return {Datagrams(), Clamp(length)}; }

    // The first length bytes of the datagram area, with prefixLength (0 or
    // IpxPrefixLength) zero bytes written just in front of them: what goes out.
    std::span<const uint8_t> Outgoing(size_t length, size_t prefixLength) {
        prefixLength = prefixLength > IpxPrefixLength ? IpxPrefixLength : prefixLength;
        uint8_t* start = Datagrams() - prefixLength;
        std::memset(start, 0, prefixLength);
        return {start, prefixLength + Clamp(length)};
    }

private:
    size_t Clamp(size_t length) const { return length < DatagramCapacity ? length : DatagramCapacity; }

    std::unique_ptr<uint8_t[]> Bytes;
    size_t DatagramCapacity;
};

}  // namespace relvane
