#include "ipx/IpxMachineTable.h"

namespace relvane {

IpxMachineTable::IpxMachineTable(size_t limit, Clock::duration idleLimit)
    : MaxMachines(limit == 0 ? 1 : limit), IdleLimit(idleLimit) {}

uint64_t IpxMachineTable::Key(const IpxNode& node) {
    uint64_t key = 0;
    for (uint8_t byte : node) key = (key << 8) | byte;
    return key;
}

IpxMachineTable::Registration IpxMachineTable::Register(const SocketAddress& address, Clock::time_point now) {
    Registration registration;
    registration.Node = IpxNodeOfIpv4(address);
    const uint64_t key = Key(registration.Node);
    auto found = Machines.find(key);
    registration.Renewed = found != Machines.end();
    if (!registration.Renewed) {
        if (Machines.size() >= MaxMachines) {
            const auto victim = Victim();
            registration.Displaced = victim->second.Address;
            Machines.erase(victim);
        }
        found = Machines.emplace(key, Machine{address, now, 0, false}).first;
    }
    found->second.LastHeard = now;
    found->second.HeardOrder = NextHeardOrder++;
    return registration;
}

std::unordered_map<uint64_t, IpxMachineTable::Machine>::iterator IpxMachineTable::Victim() {
    auto victim = Machines.end();
    for (auto entry = Machines.begin(); entry != Machines.end(); ++entry) {
        if (victim == Machines.end()) {
            victim = entry;
            continue;
        }
        const Machine& candidate = entry->second;
        const Machine& chosen = victim->second;
        // Silent registrations go before machines that sent traffic; within
        // each kind, the one heard from longest ago.
        if (candidate.SentTraffic != chosen.SentTraffic) {
            if (!candidate.SentTraffic) victim = entry;
        } else if (candidate.HeardOrder < chosen.HeardOrder) {
            victim = entry;
        }
    }
    return victim;
}

const IpxMachineTable::Machine* IpxMachineTable::Find(const IpxNode& node) const {
    const auto found = Machines.find(Key(node));
    return found == Machines.end() ? nullptr : &found->second;
}

void IpxMachineTable::Heard(const IpxNode& node, Clock::time_point now) {
    const auto found = Machines.find(Key(node));
    if (found == Machines.end()) return;
    found->second.LastHeard = now;
    found->second.HeardOrder = NextHeardOrder++;
    found->second.SentTraffic = true;
}

std::vector<SocketAddress> IpxMachineTable::ForgetIdle(Clock::time_point now) {
    std::vector<SocketAddress> forgotten;
    for (auto entry = Machines.begin(); entry != Machines.end();) {
        if (now - entry->second.LastHeard >= IdleLimit) {
            forgotten.push_back(entry->second.Address);
            entry = Machines.erase(entry);
        } else {
            ++entry;
        }
    }
    return forgotten;
}

std::optional<IpxMachineTable::Clock::time_point> IpxMachineTable::NextExpiry() const {
    std::optional<Clock::time_point> next;
    for (const auto& [key, machine] : Machines) {
        const Clock::time_point expiry = machine.LastHeard + IdleLimit;
        if (!next || expiry < *next) next = expiry;
    }
    return next;
}

std::vector<SocketAddress> IpxMachineTable::Addresses() const {
    std::vector<SocketAddress> addresses;
    addresses.reserve(Machines.size());
    for (const auto& [key, machine] : Machines) addresses.push_back(machine.Address);
    return addresses;
}

}  // namespace relvane
