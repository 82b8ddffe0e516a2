#pragma once
// A budget for the connectionless queries whose answers are larger than the
// question: QuakeWorld's "status", NetQuake's server, player and rule
// information. With a forged source address, each such query would make the
// relay send the server's answer to a victim, larger than what the stranger
// sent: the relay would be a reflector and an amplifier. And the server,
// which sees only the relay's address, can no longer hold each real source
// to its own limits; the relay can.
//
// Three token buckets decide, all of which a query must fit: its source
// address's, its network's (/24 for IPv4; SourceKey), and one for all
// queries. A query beyond any of them is dropped and counted; the log gets
// one line for a source when its queries start to be dropped, then at most
// one a minute with the count. Hosts and networks live in fixed-size tables
// (SourceTable), so each query costs a constant, small amount of work and a
// flood of addresses grows nothing. A table whose window is full gives up
// the bucket nearest to full, whose owner then starts afresh; the network
// and overall buckets still hold it.
//
// Defaults: a host may ask 32 at once (a LAN party of 16 behind one NAT
// browsing together; one browser's full query of a server, its players and
// its rules), then 2 a second. Its network 64 at once, then 4 a second; all
// sources together 400 at once, then 100 a second. One address sending 50
// a second for 4 s then gets 32 + 2 x 4 = 40 answers: 10 a second, its
// burst included.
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

struct QueryBudgetSettings {
    BucketRate PerSource{2, 32};
    BucketRate PerNetwork{4, 64};
    BucketRate InAll{100, 400};
};

class QueryBudget {
public:
    using Clock = TokenBucket::Clock;
    static constexpr size_t DefaultSlots = 4096;

    // Drops are counted in counters.QueriesDropped; reportInterval is the
    // span of a count line (a minute; tests choose shorter).
    QueryBudget(const QueryBudgetSettings& settings, RelayCounters& counters,
                Clock::duration reportInterval = std::chrono::minutes(1), size_t places = DefaultSlots,
                uint64_t seed = std::random_device()());

    // True: the query from source at now is to be answered. False: it is
    // dropped and counted; any line to log goes to sink.
    bool Admit(const SocketAddress& source, Clock::time_point now, const LogLineSink& sink);

    // The count lines of sources that have gone quiet; call at NextDue().
    void TakeDueLines(Clock::time_point now, const LogLineSink& sink) { Drops.TakeDueLines(now, sink); }
    std::optional<Clock::time_point> NextDue() const { return Drops.NextDue(); }

    uint64_t Dropped() const { return DroppedQueries; }

private:
    // Which bucket a query did not fit, for the first line of a source's drops.
    enum class Over { Nothing, Source, Network, All };
    Over Check(const SourceKey& host, const SourceKey& network, Clock::time_point now);
    std::string FirstDropLine(const SourceKey& host, const SourceKey& network, Over over) const;

    QueryBudgetSettings Rates;
    RelayCounters& Counters;
    SourceTable<TokenBucket> Hosts;
    SourceTable<TokenBucket> Networks;
    TokenBucket Everyone;
    DropReport Drops;
    uint64_t DroppedQueries = 0;
};

}  // namespace relvane
