/*
 * Admits or drops one connectionless query. Admit reduces the source to a host key and a network
 * key, and Check tests the host, network and overall buckets in that order. Tokens are spent only
 * after all three buckets fit. A drop raises the local count and the shared QueriesDropped
 * counter, then passes Drops a function that builds the line naming the budget that refused the
 * query.
 */
#include "limits/QueryBudget.h"

namespace relvane {
namespace {

// The reusable test for the tables: a bucket already full at now remembers nothing, so its place
// may go to another key.
auto FullBucket(TokenBucket::Clock::time_point now) {
    return [now](const TokenBucket& bucket) { return bucket.IsFull(now); };
}

// Orders buckets by refill time, so FindOrReplace gives up the bucket that will be full soonest,
// the least spent.
bool NearerFull(const TokenBucket& a, const TokenBucket& b) { return a.FullAgainAt() < b.FullAgainAt(); }

}  // namespace

// Each table gets a distinct seed, so a key's window in Hosts differs from its window in Networks
// and in Drops.
QueryBudget::QueryBudget(const QueryBudgetSettings& settings, RelayCounters& counters,
                         Clock::duration reportInterval, size_t places, uint64_t seed)
    : Rates(settings),
      Counters(counters),
      Hosts(places, seed),
      Networks(places, seed ^ 0x9e3779b97f4a7c15ULL),
      Drops("Queries", "dropped", reportInterval, places, seed ^ 0x632be59bd9b4e019ULL) {}

bool QueryBudget::Admit(const SocketAddress& source, Clock::time_point now, const LogLineSink& sink) {
    const SourceKey host = SourceKey::HostOf(source);
    const SourceKey network = SourceKey::NetworkOf(source);
    // Names the first bucket that refuses, which is the one FirstDropLine reports.
    const Over over = Check(host, network, now);
    if (over == Over::Nothing) return true;
    ++DroppedQueries;
    Counters.QueriesDropped.fetch_add(1, std::memory_order_relaxed);
    Drops.Note(host, now, [&] { return FirstDropLine(host, network, over); }, sink);
    return false;
}

QueryBudget::Over QueryBudget::Check(const SourceKey& host, const SourceKey& network, Clock::time_point now) {
    // Looked up only when limited, and spent only when all three agree, so
    // that a query dropped by one budget costs nothing in the others.
    TokenBucket* hostBucket =
        Rates.PerSource.Unlimited() ? nullptr : &Hosts.FindOrReplace(host, FullBucket(now), NearerFull);
    // With defaults the spacing is 0.5 s and the tolerance 31 x 0.5 = 15.5 s: after 32 queries at
    // one instant FullAt is now + 16 s, so the 33rd is refused.
    if (hostBucket && !hostBucket->CanTake(Rates.PerSource, now)) return Over::Source;
    TokenBucket* networkBucket =
        Rates.PerNetwork.Unlimited() ? nullptr : &Networks.FindOrReplace(network, FullBucket(now), NearerFull);
    if (networkBucket && !networkBucket->CanTake(Rates.PerNetwork, now)) return Over::Network;
    // The overall bucket needs no table: one bucket for every source.
    if (!Everyone.CanTake(Rates.InAll, now)) return Over::All;
    // Spending only after every check passed keeps a query dropped by a later bucket from using up
    // the earlier ones.
    if (hostBucket) hostBucket->Take(Rates.PerSource, now);
    if (networkBucket) networkBucket->Take(Rates.PerNetwork, now);
    Everyone.Take(Rates.InAll, now);
    return Over::Nothing;
}

std::string QueryBudget::FirstDropLine(const SourceKey& host, const SourceKey& network, Over over) const {
    std::string whose;
    switch (over) {
        case Over::Source: whose = "this address"; break;
        case Over::Network: whose = "its network " + network.Text(); break;
        case Over::All: whose = "all sources together"; break;
        case Over::Nothing: break;
    }
    return "Queries from " + host.Text() + " dropped: over the query budget of " + whose + " " + Drops.CountNote();
}

}  // namespace relvane
