/*
 * Keeps the tunnel's machines, one per IPX node made from the sender's IPv4 address, with a count
 * per IPv4 host beside them. Machines are added only by Register and removed only through Erase,
 * and each of the two keeps PerHost in step with Machines. A rising HeardOrder counter ranks
 * machines by when they were last heard, for Victim to choose whom to push out. TakeBroadcast
 * rations broadcasts with a token bucket per machine, and ForgetIdle drops machines that have been
 * silent for IdleLimit.
 */
#include "ipx/IpxMachineTable.h"

#include <algorithm>

namespace relvane {

// Limits of zero are raised to one, so a table or host can always hold one machine and a full one
// always has a victim; BroadcastRate is not raised, so zero means no refill.
IpxMachineTable::IpxMachineTable(const IpxHubSettings& settings)
    : MaxMachines(std::max<size_t>(settings.MachineLimit, 1)),
      MaxPerHost(std::max<size_t>(settings.MachinesPerHost, 1)),
      IdleLimit(settings.IdleLimit),
      BroadcastRate(settings.BroadcastsPerSecond),
      BroadcastBurst(std::max<uint32_t>(settings.BroadcastBurst, 1)) {
    Machines.reserve(MaxMachines);
}

uint64_t IpxMachineTable::Key(const IpxNode& node) {
    uint64_t key = 0;
    // The node's bytes are packed with the first byte highest, so nodes of up to eight bytes map
    // to distinct keys.
    for (uint8_t byte : node) key = (key << 8) | byte;
    return key;
}

uint32_t IpxMachineTable::HostKey(const SocketAddress& address) {
    const Ipv4Bytes ip = address.Ipv4();
    return (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) | (uint32_t{ip[2]} << 8) | ip[3];
}

IpxMachineTable::Registration IpxMachineTable::Register(const SocketAddress& address, Clock::time_point now) {
    Registration registration;
    registration.Node = IpxNodeOfIpv4(address);
    const uint64_t key = Key(registration.Node);
    auto found = Machines.find(key);
    registration.Renewed = found != Machines.end();
    if (!registration.Renewed) {
        const uint32_t host = HostKey(address);
        const auto hostCount = PerHost.find(host);
        // The host's own bound first: a flood for one address pushes out
        // only that address's registrations.
        if (hostCount != PerHost.end() && hostCount->second >= MaxPerHost) registration.Why = Displacement::HostFull;
        else if (Machines.size() >= MaxMachines) registration.Why = Displacement::TableFull;
        // Victim cannot return end here: a full host has at least MaxPerHost (at least one)
        // entries of its own and a full table at least MaxMachines, and erasing before emplacing
        // keeps the table within its bound.
        if (registration.Why != Displacement::None) {
            const auto victim = Victim(registration.Why == Displacement::HostFull ? std::optional(host) : std::nullopt);
            registration.Displaced = victim->second.Address;
            Erase(victim);
        }
        // A new machine starts unproved, with a full burst of broadcast tokens counted from now.
        found = Machines.emplace(key, Machine{address, now, 0, false, BroadcastBurst, now}).first;
        ++PerHost[host];
    }
    found->second.LastHeard = now;
    found->second.HeardOrder = NextHeardOrder++;
    return registration;
}

IpxMachineTable::Entries::iterator IpxMachineTable::Victim(std::optional<uint32_t> host) {
    auto victim = Machines.end();
    for (auto entry = Machines.begin(); entry != Machines.end(); ++entry) {
        if (host && HostKey(entry->second.Address) != *host) continue;
        if (victim == Machines.end()) {
            victim = entry;
            continue;
        }
        const Machine& candidate = entry->second;
        const Machine& chosen = victim->second;
        // Unproved registrations go before machines that sent traffic;
        // within each kind, the one heard from longest ago.
        if (candidate.Proved != chosen.Proved) {
            if (!candidate.Proved) victim = entry;
        } else if (candidate.HeardOrder < chosen.HeardOrder) {
            victim = entry;
        }
    }
    return victim;
}

void IpxMachineTable::Erase(Entries::iterator entry) {
    const auto hostCount = PerHost.find(HostKey(entry->second.Address));
    // A host whose count reaches zero is dropped, so PerHost holds only hosts that still have
    // machines.
    if (hostCount != PerHost.end() && --hostCount->second == 0) PerHost.erase(hostCount);
    Machines.erase(entry);
}

const IpxMachineTable::Machine* IpxMachineTable::Find(const IpxNode& node) const {
    const auto found = Machines.find(Key(node));
    return found == Machines.end() ? nullptr : &found->second;
}

IpxMachineTable::Machine* IpxMachineTable::Find(const IpxNode& node) {
    const auto found = Machines.find(Key(node));
    return found == Machines.end() ? nullptr : &found->second;
}

void IpxMachineTable::Heard(Machine& machine, Clock::time_point now) {
    machine.LastHeard = now;
    machine.HeardOrder = NextHeardOrder++;
    machine.Proved = true;
}

void IpxMachineTable::Heard(const IpxNode& node, Clock::time_point now) {
    if (Machine* machine = Find(node)) Heard(*machine, now);
}

bool IpxMachineTable::TakeBroadcast(Machine& machine, Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - machine.TokensAt).count();
    if (elapsed > 0) {
        // E.g. with rate 40 and burst 80, a machine at 0 tokens that waits 0.5 s has 20, and after
        // 3 s it is capped at 80; a now not after TokensAt adds nothing and leaves TokensAt
        // unchanged.
        machine.BroadcastTokens = std::min(BroadcastBurst, machine.BroadcastTokens + elapsed * BroadcastRate);
        machine.TokensAt = now;
    }
    if (machine.BroadcastTokens < 1) return false;
    machine.BroadcastTokens -= 1;
    return true;
}

void IpxMachineTable::ProvedAddresses(std::vector<SocketAddress>& out, const SocketAddress* except) const {
    // out is cleared first, so a caller can reuse one buffer.
    out.clear();
    for (const auto& [key, machine] : Machines) {
        if (machine.Proved && (except == nullptr || machine.Address != *except)) out.push_back(machine.Address);
    }
}

std::vector<SocketAddress> IpxMachineTable::ForgetIdle(Clock::time_point now) {
    std::vector<SocketAddress> forgotten;
    for (auto entry = Machines.begin(); entry != Machines.end();) {
        // next is taken before Erase, which invalidates entry.
        const auto next = std::next(entry);
        if (now - entry->second.LastHeard >= IdleLimit) {
            forgotten.push_back(entry->second.Address);
            Erase(entry);
        }
        entry = next;
    }
    return forgotten;
}

std::optional<IpxMachineTable::Clock::time_point> IpxMachineTable::NextExpiry() const {
    // Stays empty for an empty table; otherwise it ends as the earliest LastHeard + IdleLimit.
    std::optional<Clock::time_point> next;
    for (const auto& [key, machine] : Machines) {
        const Clock::time_point expiry = machine.LastHeard + IdleLimit;
        if (!next || expiry < *next) next = expiry;
    }
    return next;
}

size_t IpxMachineTable::AtHost(const SocketAddress& address) const {
    const auto found = PerHost.find(HostKey(address));
    return found == PerHost.end() ? 0 : found->second;
}

}  // namespace relvane
