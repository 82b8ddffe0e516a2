#pragma once
// What the IPX hub is told when it opens: its port, the bound on its
// machine table and the rules that keep a stranger from turning it against
// others (IpxMachineTable.h says how each applies).
//
// A plain value: copied wherever it is used.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace relvane {

struct IpxHubSettings {
    uint16_t Port = 0;  // UDP port of the hub; 0: the system chooses (tests)
    size_t MachineLimit = 256;
    std::chrono::steady_clock::duration IdleLimit = std::chrono::minutes(30);
    // Registrations kept per IPv4 address (host): a LAN party behind one NAT
    // fits, while forged registrations for one victim stay few.
    size_t MachinesPerHost = 8;
    // Each machine's broadcasts: this many a second on average, with bursts
    // of BroadcastBurst. A DOS game that broadcasts every tic (35 a second)
    // stays below it.
    uint32_t BroadcastsPerSecond = 40;
    uint32_t BroadcastBurst = 80;
};

}  // namespace relvane
