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
// from different addresses. An empty pool means any local address, as
// without the setting.
// Safe to call from any thread (one lock guards the table).

#include <cstdint>
#include <mutex>
#include <vector>

#include "SocketAddress.h"

namespace relvane {

class SourceAddressPool {
public:
    SourceAddressPool() = default;
    explicit SourceAddressPool(const std::vector<Ipv4Bytes>& addresses);

    struct Choice {
        Ipv4Bytes Address{};  // 0.0.0.0 for an empty pool
        bool Shared = false;  // a live connection already uses it
    };
    Choice Choose() const;
    // Choose(), and the address held for a connection request at once, in
    // one step. Let go of it with RequestEnded.
    Choice Reserve();
    // A connection request holds address from now on / no longer.
    void RequestStarted(const Ipv4Bytes& address);
    void RequestEnded(const Ipv4Bytes& address);
    // Whether a live connection or a request holds address now.
    bool InUse(const Ipv4Bytes& address) const;
    // Whether a live connection sends from address now.
    bool CarriesConnection(const Ipv4Bytes& address) const;
    // Whether some address is held by nobody.
    bool HasFree() const;

    // A live connection endpoint sends from address from now on / no longer.
    // Addresses outside the pool are ignored.
    void ConnectionStarted(const Ipv4Bytes& address);
    void ConnectionEnded(const Ipv4Bytes& address);

private:
    struct Slot {
        Ipv4Bytes Address{};
        int Live = 0;             // live connections using it
        int Requests = 0;         // unanswered connection requests holding it
        uint64_t FreedAt = 0;     // when it was last left free, as an order; 0: never used
        bool Free() const { return Live == 0 && Requests == 0; }
    };
    Slot* Find(const Ipv4Bytes& address);
    const Slot* FindConst(const Ipv4Bytes& address) const;
    const Slot* Best() const;  // under Lock
    void NoteIfFree(Slot& slot);  // under Lock

    mutable std::mutex Lock;  // guards Slots and FreeCount
    std::vector<Slot> Slots;
    uint64_t FreeCount = 0;
};

}  // namespace relvane
