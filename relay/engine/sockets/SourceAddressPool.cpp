/*
 * Keeps one slot per pooled host address, counting the live connections and pending requests on
 * it, and picks the least loaded slot of a family for a new server-side socket. Choose only looks.
 * Reserve picks and counts a request in one locked step, so two callers cannot both take the same
 * free address. The start and end calls adjust the counts. When a slot's two counts both reach
 * zero, it is stamped with a rising free order, so that among free slots the one freed longest ago
 * comes first.
 */
#include "sockets/SourceAddressPool.h"

#include <tuple>

namespace relvane {
namespace {

// The record the pool keeps and compares: the host alone.
SocketAddress HostOnly(SocketAddress address) {
    // Port 0, so a socket's local address with any port matches the slot for its host.
    address.SetPort(0);
    return address;
}

SocketAddress AnyAddress(uint16_t family) {
    // The unspecified address with port 0 lets the platform pick the local address. Any family
    // other than IPv6 gets the IPv4 form.
    return family == FamilyIpv6 ? MakeIpv6Address(Ipv6Bytes{}, 0) : MakeIpv4Address(Ipv4Bytes{}, 0);
}

bool Pooled(uint16_t family) { return family == FamilyIpv4 || family == FamilyIpv6; }

}  // namespace

SourceAddressPool::SourceAddressPool(const std::vector<SocketAddress>& addresses) {
    // The first occurrence of each host is kept. Repeats, and families other than IPv4 and IPv6,
    // are dropped.
    for (const SocketAddress& address : addresses)
        if (Pooled(address.Family()) && Find(address) == nullptr) Slots.push_back(Slot{HostOnly(address)});
}

SourceAddressPool::Choice SourceAddressPool::Choose(uint16_t family) const {
    std::lock_guard lock(Lock);
    const Slot* best = Best(family);
    if (best == nullptr) return {AnyAddress(family)};
    // Live ranks first, so Shared is true only when every pooled address of the family already
    // carries a connection.
    return {best->Address, best->Live > 0};
}

SourceAddressPool::Choice SourceAddressPool::Reserve(uint16_t family) {
    std::lock_guard lock(Lock);
    const Slot* best = Best(family);
    if (best == nullptr) return {AnyAddress(family)};
    // Best returns a const pointer into Slots; its offset gives the same slot as a mutable one
    // without a second search.
    Slot& chosen = Slots[static_cast<size_t>(best - Slots.data())];
    const Choice choice{chosen.Address, chosen.Live > 0};
    ++chosen.Requests;
    return choice;
}

bool SourceAddressPool::InUse(const SocketAddress& address) const {
    std::lock_guard lock(Lock);
    const Slot* slot = FindConst(address);
    return slot != nullptr && !slot->Free();
}

bool SourceAddressPool::CarriesConnection(const SocketAddress& address) const {
    std::lock_guard lock(Lock);
    const Slot* slot = FindConst(address);
    return slot != nullptr && slot->Live > 0;
}

bool SourceAddressPool::HasFree(uint16_t family) const {
    std::lock_guard lock(Lock);
    for (const Slot& slot : Slots)
        if (slot.Address.Family() == family && slot.Free()) return true;
    return false;
}

const SourceAddressPool::Slot* SourceAddressPool::Best(uint16_t family) const {
    // Free before held by requests alone, and those before any that carries
    // a connection; then the fewest connections, the fewest requests, and
    // the one freed longest ago. Ties: list order.
    const auto rank = [](const Slot& slot) { return std::make_tuple(slot.Live, slot.Requests, slot.FreedAt); };
    const Slot* best = nullptr;
    for (const Slot& slot : Slots)
        if (slot.Address.Family() == family && (best == nullptr || rank(slot) < rank(*best))) best = &slot;
    return best;
}

SourceAddressPool::Slot* SourceAddressPool::Find(const SocketAddress& address) {
    const SocketAddress host = HostOnly(address);
    for (Slot& slot : Slots)
        if (slot.Address == host) return &slot;
    return nullptr;
}

const SourceAddressPool::Slot* SourceAddressPool::FindConst(const SocketAddress& address) const {
    const SocketAddress host = HostOnly(address);
    for (const Slot& slot : Slots)
        if (slot.Address == host) return &slot;
    return nullptr;
}

void SourceAddressPool::NoteIfFree(Slot& slot) {
    // The stamp is taken only when the slot becomes free. FreeCount starts at 0, so the first
    // stamp is 1, and a slot never freed keeps 0 and ranks ahead of every freed one.
    if (slot.Free()) slot.FreedAt = ++FreeCount;
}

void SourceAddressPool::RequestStarted(const SocketAddress& address) {
    std::lock_guard lock(Lock);
    if (Slot* slot = Find(address)) ++slot->Requests;
}

void SourceAddressPool::RequestEnded(const SocketAddress& address) {
    std::lock_guard lock(Lock);
    Slot* slot = Find(address);
    // An end for an address outside the pool, or one with no matching start, is ignored, so the
    // count never goes below zero.
    if (slot == nullptr || slot->Requests == 0) return;
    --slot->Requests;
    NoteIfFree(*slot);
}

void SourceAddressPool::ConnectionStarted(const SocketAddress& address) {
    std::lock_guard lock(Lock);
    if (Slot* slot = Find(address)) ++slot->Live;
}

void SourceAddressPool::ConnectionEnded(const SocketAddress& address) {
    std::lock_guard lock(Lock);
    Slot* slot = Find(address);
    // As in RequestEnded, an unmatched end leaves the count at zero instead of going negative.
    if (slot == nullptr || slot->Live == 0) return;
    --slot->Live;
    NoteIfFree(*slot);
}

}  // namespace relvane
