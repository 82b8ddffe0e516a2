#pragma once
// A listener's flows, found by their client's address (for a client's
// datagram) and by their id (for a ready socket), kept in the order they were
// last active, so that the quiet ones are found first: to end them once they
// have been quiet for the idle time, and to make room at the bound.
//
// Used by its listener's thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "SocketAddress.h"
#include "endpoint/ListenerFlow.h"

namespace relvane {

class ListenerFlowTable {
public:
    using Clock = ListenerFlow::Clock;

    ListenerFlow* FindByClient(const SocketAddress& client);
    ListenerFlow* FindById(uint64_t id);
    // Adds flow as the most recently active one; its client has none yet.
    ListenerFlow& Add(ListenerFlow flow);
    // A datagram passed either way at now.
    void MarkActive(ListenerFlow& flow, Clock::time_point now);
    // Takes the flow out of the table; the caller now holds what it held.
    ListenerFlow Remove(uint64_t id);
    // The flow quiet longest, or nullptr when there is none.
    ListenerFlow* Quietest();
    // When the quietest flow will have been quiet for idleTime; none without flows.
    std::optional<Clock::time_point> NextExpiry(Clock::duration idleTime) const;
    size_t Size() const { return Flows.size(); }

private:
    struct ClientKeyHash {
        size_t operator()(const std::array<uint8_t, 16>& bytes) const;
    };
    using Order = std::list<ListenerFlow>;  // front: quiet longest
    Order Flows;
    std::unordered_map<std::array<uint8_t, 16>, Order::iterator, ClientKeyHash> ByClient;
    std::unordered_map<uint64_t, Order::iterator> ById;
};

}  // namespace relvane
