#include "sockets/SourceAddressPool.h"

namespace relvane {

SourceAddressPool::SourceAddressPool(const std::vector<Ipv4Bytes>& addresses) {
    for (const Ipv4Bytes& address : addresses)
        if (Find(address) == nullptr) Slots.push_back(Slot{address});
}

SourceAddressPool::Choice SourceAddressPool::Choose() const {
    std::lock_guard lock(Lock);
    const Slot* best = Best();
    if (best == nullptr) return {};
    return {best->Address, best->Live > 0};
}

SourceAddressPool::Choice SourceAddressPool::Reserve() {
    std::lock_guard lock(Lock);
    const Slot* best = Best();
    if (best == nullptr) return {};
    Slot& chosen = Slots[static_cast<size_t>(best - Slots.data())];
    const Choice choice{chosen.Address, chosen.Live > 0};
    ++chosen.Live;
    return choice;
}

bool SourceAddressPool::InUse(const Ipv4Bytes& address) const {
    std::lock_guard lock(Lock);
    for (const Slot& slot : Slots)
        if (slot.Address == address) return slot.Live > 0;
    return false;
}

bool SourceAddressPool::HasFree() const {
    std::lock_guard lock(Lock);
    for (const Slot& slot : Slots)
        if (slot.Live == 0) return true;
    return false;
}

const SourceAddressPool::Slot* SourceAddressPool::Best() const {
    const Slot* best = nullptr;
    for (const Slot& slot : Slots) {
        // Free before used; among free ones the one freed longest ago; among
        // used ones the one with the fewest connections. Ties: list order.
        if (best == nullptr || (slot.Live == 0 && best->Live == 0 && slot.FreedAt < best->FreedAt) ||
            (slot.Live < best->Live))
            best = &slot;
    }
    return best;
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
