#pragma once
// A budget of new flows per source host a second. Every client's first
// datagram opens a flow (a server-side socket of its own) on the listener;
// a host that keeps opening flows is either a flood or a loop: two relays
// that target each other, directly or through others, pass one datagram
// round for ever, and each hop opens a new flow on the next relay, from the
// previous relay's host. Neither relay can see the loop, but the budget
// ends it: once the host's budget is spent, the circling datagram is
// dropped. A dropped datagram is counted; the log gets one line for a host
// when its drops begin, then at most one a minute with the count.
//
// Default: 128 new flows at once, then 32 a second per host, far above what
// a LAN party behind one NAT opens (a flow or two per player, for browsing
// and for joining). Hosts live in a fixed-size table (SourceTable): constant
// work per new flow, bounded memory.
//
// Not thread-safe: its listener's loop thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>

#include "RelayCounters.h"
#include "SocketAddress.h"
#include "limits/DropReport.h"
#include "limits/LogLineSink.h"
#include "limits/SourceTable.h"
#include "limits/TokenBucket.h"

namespace relvane {

class NewFlowBudget {
public:
    using Clock = TokenBucket::Clock;
    static constexpr BucketRate DefaultRate{32, 128};
    static constexpr size_t DefaultSlots = 4096;

    // Refusals are counted in counters.NewFlowsRefused; reportInterval is
    // the span of a count line (a minute; tests choose shorter).
    NewFlowBudget(const BucketRate& perHost, RelayCounters& counters,
                  Clock::duration reportInterval = std::chrono::minutes(1), size_t places = DefaultSlots,
                  uint64_t seed = std::random_device()());

    // True: client's host may open a new flow at now. False: the datagram
    // that would open it is dropped and counted; any line to log goes to sink.
    bool Admit(const SocketAddress& client, Clock::time_point now, const LogLineSink& sink);

    void TakeDueLines(Clock::time_point now, const LogLineSink& sink) { Drops.TakeDueLines(now, sink); }
    std::optional<Clock::time_point> NextDue() const { return Drops.NextDue(); }

    uint64_t Refused() const { return RefusedFlows; }

private:
    BucketRate Rate;
    RelayCounters& Counters;
    SourceTable<TokenBucket> Hosts;
    DropReport Drops;
    uint64_t RefusedFlows = 0;
};

}  // namespace relvane
