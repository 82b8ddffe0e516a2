#include "limits/NewFlowBudget.h"

#include <string>

namespace relvane {

NewFlowBudget::NewFlowBudget(const BucketRate& perHost, RelayCounters& counters, Clock::duration reportInterval,
                             size_t places, uint64_t seed)
    : Rate(perHost),
      Counters(counters),
      Hosts(places, seed),
      Drops("New flows", "refused", reportInterval, places, seed ^ 0x9e3779b97f4a7c15ULL) {}

bool NewFlowBudget::Admit(const SocketAddress& client, Clock::time_point now, const LogLineSink& sink) {
    if (Rate.Unlimited()) return true;
    const SourceKey host = SourceKey::HostOf(client);
    // A full window gives up the bucket nearest to full: a host that comes
    // back to it starts afresh, which costs a loop a few more rounds at most.
    TokenBucket& bucket = Hosts.FindOrReplace(
        host, [now](const TokenBucket& b) { return b.IsFull(now); },
        [](const TokenBucket& a, const TokenBucket& b) { return a.FullAgainAt() < b.FullAgainAt(); });
    if (bucket.TryTake(Rate, now)) return true;
    ++RefusedFlows;
    Counters.NewFlowsRefused.fetch_add(1, std::memory_order_relaxed);
    Drops.Note(host, now, [&] {
        return "New flows from " + host.Text() + " refused: more than " + std::to_string(Rate.Burst) +
               " at once or " + std::to_string(Rate.PerSecond) +
               " a second (a relay that targets this one, directly or through another, makes such a loop) " +
               Drops.CountNote();
    }, sink);
    return false;
}

}  // namespace relvane
