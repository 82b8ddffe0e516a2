#pragma once
// The local addresses the relay sends to game servers from. Some servers
// (those that follow the original game's networking) take a connection
// request from an address they already serve, but from another port, for the
// same player coming back, and drop the old connection: each address can
// then carry one player. Spreading players over several local addresses
// lets as many play as there are addresses.
//
// A listener binds each fresh server-side socket to the address that no live
// connection and no connection request uses, the one freed longest ago
// first; then to one held by unanswered requests alone (a request never
// outranks a player: it may be a stranger's, and never answered); when
// every address carries a connection, to the one with the fewest. A
// connection request holds its address from its first datagram until the
// server answers it or it times out, so players who arrive together leave
// from different addresses.
//
// The pool holds IPv4 and IPv6 addresses, and chooses among those of the
// game server's family alone: a socket sends to a server of its own family
// only. A family without addresses in the pool means any local address of
// that family, as without the setting. Addresses are host records: a port
// given with one (a socket's local address) is not looked at.
// Safe to call from any thread (one lock guards the table).

#include <cstdint>
#include <mutex>
#include <vector>

#include "SocketAddress.h"

namespace relvane {

class SourceAddressPool {
public:
    SourceAddressPool() = default;
    // IPv4 and IPv6 host records in the order to try them; other families
    // and repeats are left out.
    explicit SourceAddressPool(const std::vector<SocketAddress>& addresses);

    struct Choice {
        // Port 0; the unspecified address of the family (0.0.0.0 or ::) when
        // the pool has none of it.
        SocketAddress Address;
        bool Shared = false;  // a live connection already uses it
    };
    // The address to send to a server of family (FamilyIpv4 or FamilyIpv6) from.
    Choice Choose(uint16_t family) const;
    // Choose(family), and the address held for a connection request at once,
    // in one step. Let go of it with RequestEnded.
    Choice Reserve(uint16_t family);
    // A connection request holds address from now on / no longer.
    void RequestStarted(const SocketAddress& address);
    void RequestEnded(const SocketAddress& address);
    // Whether a live connection or a request holds address now.
    bool InUse(const SocketAddress& address) const;
    // Whether a live connection sends from address now.
    bool CarriesConnection(const SocketAddress& address) const;
    // Whether some address of family is held by nobody.
    bool HasFree(uint16_t family) const;

    // A live connection endpoint sends from address from now on / no longer.
    // Addresses outside the pool are ignored.
    void ConnectionStarted(const SocketAddress& address);
    void ConnectionEnded(const SocketAddress& address);

private:
    struct Slot {
        SocketAddress Address;    // port 0
        int Live = 0;             // live connections using it
        int Requests = 0;         // unanswered connection requests holding it
        uint64_t FreedAt = 0;     // when it was last left free, as an order; 0: never used
        bool Free() const { return Live == 0 && Requests == 0; }
    };
    Slot* Find(const SocketAddress& address);
    const Slot* FindConst(const SocketAddress& address) const;
    const Slot* Best(uint16_t family) const;  // under Lock
    void NoteIfFree(Slot& slot);              // under Lock

    mutable std::mutex Lock;  // guards Slots and FreeCount
    std::vector<Slot> Slots;
    uint64_t FreeCount = 0;
};

}  // namespace relvane
