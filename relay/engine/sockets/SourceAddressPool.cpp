#include "sockets/SourceAddressPool.h"

namespace relvane {

SourceAddressPool::SourceAddressPool(const std::vector<Ipv4Bytes>& addresses) {
    for (const Ipv4Bytes& address : addresses)
        if (Find(address) == nullptr) Slots.push_back(Slot{address});
}

SourceAddressPool::Choice SourceAddressPool::Choose() const {
    std::lock_guard lock(Lock);
    const Slot* best = nullptr;
    for (const Slot& slot : Slots) {
        // Free before used; among free ones the one freed longest ago; among
        // used ones the one with the fewest connections. Ties: list order.
        if (best == nullptr || (slot.Live == 0 && best->Live == 0 && slot.FreedAt < best->FreedAt) ||
            (slot.Live < best->Live))
            best = &slot;
    }
    if (best == nullptr) return {};
    return {best->Address, best->Live > 0};
}

SourceAddressPool::Slot* SourceAddressPool::Find(const Ipv4Bytes& address) {
    for (Slot& slot : Slots)
        if (slot.Address == address) return &slot;
    return nullptr;
}

void SourceAddressPool::ConnectionStarted(const Ipv4Bytes& address) {
    std::lock_guard lock(Lock);
    if (Slot* slot = Find(address)) ++slot->Live;
}

void SourceAddressPool::ConnectionEnded(const Ipv4Bytes& address) {
    std::lock_guard lock(Lock);
    Slot* slot = Find(address);
    if (slot == nullptr || slot->Live == 0) return;
    if (--slot->Live == 0) slot->FreedAt = ++FreeCount;
}

}  // namespace relvane
