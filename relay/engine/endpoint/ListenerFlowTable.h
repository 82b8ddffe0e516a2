#pragma once
// A listener's flows, found by their client's address (for a client's
// datagram) and by their id (for a ready socket), kept in the order they were
// last active, so that the quiet ones are found first: to end them once they
// have been quiet for their idle time, and to make room at the bound. Flows
// that are QuakeWorld sessions are kept in an order of their own: they have
// their own idle time and never give way at the bound; they are also found
// by their client's host and qport, for a client whose port has changed.
// The table counts each host's flows, so that no host holds more than its
// share.
//
// Used by its listener's loop thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>

#include "SocketAddress.h"
#include "endpoint/AddressKeyHash.h"
#include "endpoint/ListenerFlow.h"

namespace relvane {

class ListenerFlowTable {
public:
    using Clock = ListenerFlow::Clock;

    ListenerFlow* FindByClient(const SocketAddress& client);
    ListenerFlow* FindById(uint64_t id);
    // Adds flow as the most recently active one; its client has none yet.
    // Its Host must be set.
    ListenerFlow& Add(ListenerFlow flow);
    // A datagram passed either way at now.
    void MarkActive(ListenerFlow& flow, Clock::time_point now);
    // The flow has just become a session (its Session is set, with its qport if any).
    void BecameSession(ListenerFlow& flow);
    // The session of host with qport; nullptr when there is none.
    ListenerFlow* FindSession(const SocketAddress& host, uint16_t qport);
    // The flow's client continues from another port of the same host.
    void MoveClient(ListenerFlow& flow, const SocketAddress& client);
    // Takes the flow out of the table; the caller now holds what it held.
    ListenerFlow Remove(uint64_t id);
    // The flow quiet longest, of those that are not sessions / of the sessions;
    // nullptr when there is none.
    ListenerFlow* QuietestFlow();
    ListenerFlow* QuietestSession();
    // The flow quiet longest that may give way: not a session, not one whose
    // connection request waits; of host only, when one is given.
    ListenerFlow* QuietestYielding(const SocketAddress* host = nullptr);
    // Flows (not sessions) whose client is on host.
    size_t FlowsOfHost(const SocketAddress& host) const;
    // When the first flow or session will have been quiet for its idle time;
    // none without either.
    std::optional<Clock::time_point> NextExpiry(Clock::duration flowIdle, Clock::duration sessionIdle) const;
    // Flows that are not sessions.
    size_t FlowCount() const { return Flows.size(); }
    size_t SessionCount() const { return Sessions.size(); }

private:
    using Key = SocketAddressBytes;
    using Order = std::list<ListenerFlow>;  // front: quiet longest
    Order& OrderOf(const ListenerFlow& flow) { return flow.Session ? Sessions : Flows; }
    void CountHost(const SocketAddress& host, int change);

    Order Flows;
    Order Sessions;
    std::unordered_map<Key, Order::iterator, AddressKeyHash> ByClient;
    std::unordered_map<uint64_t, Order::iterator> ById;
    std::unordered_map<Key, size_t, AddressKeyHash> HostFlows;  // flows, not sessions, by host
    std::map<std::pair<Key, uint16_t>, uint64_t> SessionsByQport;  // host and qport: the session's id
};

}  // namespace relvane
