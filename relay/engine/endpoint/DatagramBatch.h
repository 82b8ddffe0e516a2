#pragma once
// A connection endpoint's datagrams of one pass: a fixed number of receive
// slots, each with the four bytes of the IPX prefix reserved in front (as in
// DatagramBuffer), and the sends gathered for one peer. Allocated once at
// set-up; nothing is allocated per datagram. The slot memory is left
// uninitialised, so pages no datagram reached cost no resident memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "PlatformSockets.h"
#include "protocol/GameDatagram.h"

namespace relvane {

class DatagramBatch {
public:
    static constexpr size_t Size = MaxBatchDatagrams;

    explicit DatagramBatch(size_t capacity)
        : Bytes(new uint8_t[Size * (IpxPrefixLength + capacity)]), DatagramCapacity(capacity) {}

    // Every slot pointed at its own datagram area, ready for a receive.
    std::span<ReceiveSlot> FreshSlots() {
        for (size_t i = 0; i < Size; ++i) Slots[i] = ReceiveSlot{Datagram(i), DatagramCapacity, -1, 0, {}};
        return Slots;
    }
    ReceiveSlot& Slot(size_t index) { return Slots[index]; }

    // Slot index's first length bytes with prefixLength (0 or IpxPrefixLength)
    // zero bytes written in front: queued to go out with the next Flush.
    void QueueOutgoing(size_t index, size_t length, size_t prefixLength) {
        prefixLength = prefixLength > IpxPrefixLength ? IpxPrefixLength : prefixLength;
        uint8_t* start = Datagram(index) - prefixLength;
        std::memset(start, 0, prefixLength);
        Queue(std::span<const uint8_t>(start, prefixLength + (length < DatagramCapacity ? length : DatagramCapacity)));
    }
    void Queue(std::span<const uint8_t> data) { Pending[PendingCount++] = SendSlot{data, -1, 0}; }
    // The queued sends, emptied: the caller sends them and reads each outcome.
    std::span<SendSlot> TakeQueued() { return std::span<SendSlot>(Pending.data(), std::exchange(PendingCount, 0)); }
    bool HasQueued() const { return PendingCount > 0; }

private:
    uint8_t* Datagram(size_t index) { return Bytes.get() + index * (IpxPrefixLength + DatagramCapacity) + IpxPrefixLength; }

    std::unique_ptr<uint8_t[]> Bytes;
    size_t DatagramCapacity;
    std::array<ReceiveSlot, Size> Slots{};
    std::array<SendSlot, Size> Pending{};
    size_t PendingCount = 0;
};

}  // namespace relvane
