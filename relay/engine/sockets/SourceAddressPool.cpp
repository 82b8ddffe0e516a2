#include "sockets/SourceAddressPool.h"

#include <tuple>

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
    ++chosen.Requests;
    return choice;
}

bool SourceAddressPool::InUse(const Ipv4Bytes& address) const {
    std::lock_guard lock(Lock);
    const Slot* slot = FindConst(address);
    return slot != nullptr && !slot->Free();
}

bool SourceAddressPool::CarriesConnection(const Ipv4Bytes& address) const {
    std::lock_guard lock(Lock);
    const Slot* slot = FindConst(address);
    return slot != nullptr && slot->Live > 0;
}

bool SourceAddressPool::HasFree() const {
    std::lock_guard lock(Lock);
    for (const Slot& slot : Slots)
        if (slot.Free()) return true;
    return false;
}

const SourceAddressPool::Slot* SourceAddressPool::Best() const {
    // Free before held by requests alone, and those before any that carries
    // a connection; then the fewest connections, the fewest requests, and
    // the one freed longest ago. Ties: list order.
    const auto rank = [](const Slot& slot) { return std::make_tuple(slot.Live, slot.Requests, slot.FreedAt); };
    const Slot* best = nullptr;
    for (const Slot& slot : Slots)
        if (best == nullptr || rank(slot) < rank(*best)) best = &slot;
    return best;
}

SourceAddressPool::Slot* SourceAddressPool::Find(const Ipv4Bytes& address) {
    for (Slot& slot : Slots)
        if (slot.Address == address) return &slot;
    return nullptr;
}

const SourceAddressPool::Slot* SourceAddressPool::FindConst(const Ipv4Bytes& address) const {
    for (const Slot& slot : Slots)
        if (slot.Address == address) return &slot;
    return nullptr;
}

void SourceAddressPool::NoteIfFree(Slot& slot) {
    if (slot.Free()) slot.FreedAt = ++FreeCount;
}

void SourceAddressPool::RequestStarted(const Ipv4Bytes& address) {
    std::lock_guard lock(Lock);
    if (Slot* slot = Find(address)) ++slot->Requests;
}

void SourceAddressPool::RequestEnded(const Ipv4Bytes& address) {
    std::lock_guard lock(Lock);
    Slot* slot = Find(address);
    if (slot == nullptr || slot->Requests == 0) return;
    --slot->Requests;
    NoteIfFree(*slot);
}

void SourceAddressPool::ConnectionStarted(const Ipv4Bytes& address) {
    std::lock_guard lock(Lock);
    if (Slot* slot = Find(address)) ++slot->Live;
}

void SourceAddressPool::ConnectionEnded(const Ipv4Bytes& address) {
    std::lock_guard lock(Lock);
    Slot* slot = Find(address);
    if (slot == nullptr || slot->Live == 0) return;
    --slot->Live;
    NoteIfFree(*slot);
}

}  // namespace relvane
