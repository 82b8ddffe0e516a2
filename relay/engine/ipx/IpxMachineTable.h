#pragma once
// The machines registered at the IPX hub: each is known by the UDP address
// it registered from, and its IPX node is made of that address.
//
// A registration proves nothing: anyone can send one with a forged source
// address. A machine proves its address by sending traffic of its own after
// registering (Heard); only proved machines are sent to (ProvedAddresses,
// Machine::Proved), so forged registrations for a victim's address give the
// victim nothing but the registration's answer.
//
// The table is bounded, in all and per IPv4 address (host). A registration
// that finds either bound reached forgets one machine first (of that host,
// or of all): one that never proved its address if there is one, else the
// one heard from longest ago, so that a flood of registrations does not push
// out machines that play. A machine silent for the idle limit is forgotten.
// There is no goodbye in the tunnel's protocol: these rules are the only way
// out.
//
// Each machine has a budget of broadcasts (TakeBroadcast): a token bucket
// that refills at BroadcastsPerSecond up to BroadcastBurst.
//
// Not thread-safe: its owner guards it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ipx/IpxHubSettings.h"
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
        bool Proved = false;      // sent traffic of its own after registering
        double BroadcastTokens = 0;
        Clock::time_point TokensAt;  // when BroadcastTokens was last refilled
    };

    // Why a machine was forgotten to make room.
    enum class Displacement { None, TableFull, HostFull };

    struct Registration {
        IpxNode Node{};
        bool Renewed = false;                    // it was registered already
        std::optional<SocketAddress> Displaced;  // forgotten to make room
        Displacement Why = Displacement::None;
    };

    explicit IpxMachineTable(const IpxHubSettings& settings);

    // Registers the machine heard from address (or renews it).
    Registration Register(const SocketAddress& address, Clock::time_point now);
    // The registered machine with this node, or nullptr.
    const Machine* Find(const IpxNode& node) const;
    Machine* Find(const IpxNode& node);
    // A registered machine sent traffic: it has proved its address and is
    // the one heard from last.
    void Heard(Machine& machine, Clock::time_point now);
    void Heard(const IpxNode& node, Clock::time_point now);
    // Spends one of the machine's broadcasts; false when none is left.
    bool TakeBroadcast(Machine& machine, Clock::time_point now);
    // Fills out with the address of every proved machine but except (if
    // given). Allocates nothing once out has room for Limit() addresses.
    void ProvedAddresses(std::vector<SocketAddress>& out, const SocketAddress* except) const;
    // Forgets the machines silent for the idle limit; returns their addresses.
    std::vector<SocketAddress> ForgetIdle(Clock::time_point now);
    // When the next machine falls silent for the idle limit, if any is registered.
    std::optional<Clock::time_point> NextExpiry() const;

    size_t Size() const { return Machines.size(); }
    size_t Limit() const { return MaxMachines; }
    // Machines registered from the IPv4 address of address.
    size_t AtHost(const SocketAddress& address) const;

private:
    using Entries = std::unordered_map<uint64_t, Machine>;

    static uint64_t Key(const IpxNode& node);
    static uint32_t HostKey(const SocketAddress& address);
    // The machine to forget to make room: of host, or of all when nullopt.
    Entries::iterator Victim(std::optional<uint32_t> host);
    void Erase(Entries::iterator entry);

    const size_t MaxMachines;
    const size_t MaxPerHost;
    const Clock::duration IdleLimit;
    const double BroadcastRate;   // tokens a second
    const double BroadcastBurst;  // most tokens held
    uint64_t NextHeardOrder = 0;
    Entries Machines;                             // by node
    std::unordered_map<uint32_t, size_t> PerHost;  // machines by IPv4 address
};

}  // namespace relvane
