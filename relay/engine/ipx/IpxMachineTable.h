#pragma once
// The machines registered at the IPX hub: each is known by the UDP address
// it registered from, and its IPX node is made of that address. The table is
// bounded: a registration that finds it full forgets one machine first, one
// that never sent anything but registrations if there is one, else the one
// heard from longest ago, so that a flood of registrations does not push out
// machines that play. A machine silent for the idle limit is forgotten.
// There is no goodbye in the tunnel's protocol: these two rules are the only
// way out.
//
// Not thread-safe: its owner guards it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ipx/IpxTunnelHeader.h"
#include "SocketAddress.h"

namespace relvane {

class IpxMachineTable {
public:
    using Clock = std::chrono::steady_clock;

    struct Machine {
        SocketAddress Address;  // UDP/IPv4, where its datagrams go
        Clock::time_point LastHeard;
        uint64_t HeardOrder = 0;  // greater: heard from more recently
        bool SentTraffic = false;  // sent more than registrations
    };

    struct Registration {
        IpxNode Node{};
        bool Renewed = false;                   // it was registered already
        std::optional<SocketAddress> Displaced;  // forgotten to make room
    };

    IpxMachineTable(size_t limit, Clock::duration idleLimit);

    // Registers the machine heard from address (or renews it).
    Registration Register(const SocketAddress& address, Clock::time_point now);
    // The registered machine with this node, or nullptr.
    const Machine* Find(const IpxNode& node) const;
    // A registered machine sent traffic: it is the one heard from last.
    void Heard(const IpxNode& node, Clock::time_point now);
    // Forgets the machines silent for the idle limit; returns their addresses.
    std::vector<SocketAddress> ForgetIdle(Clock::time_point now);
    // When the next machine falls silent for the idle limit, if any is registered.
    std::optional<Clock::time_point> NextExpiry() const;

    size_t Size() const { return Machines.size(); }
    size_t Limit() const { return MaxMachines; }
    // Every registered machine's UDP address.
    std::vector<SocketAddress> Addresses() const;

private:
    static uint64_t Key(const IpxNode& node);
    // The machine to forget when the table is full.
    std::unordered_map<uint64_t, Machine>::iterator Victim();

    size_t MaxMachines;
    Clock::duration IdleLimit;
    uint64_t NextHeardOrder = 0;
    std::unordered_map<uint64_t, Machine> Machines;  // by node
};

}  // namespace relvane
