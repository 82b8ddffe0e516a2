#pragma once
// The relay's shared counters: written by every event loop, read by the
// window's status refresh. Atomic, so no lock is needed.

#include <atomic>
#include <cstdint>

namespace relvane {

struct RelayCounters {
    std::atomic<int32_t> ServerPackets{0};  // datagrams received on any server side
    std::atomic<int32_t> ClientPackets{0};  // datagrams received on any client side
    std::atomic<int32_t> Connections{0};    // counted connection endpoints still running
    // What the limits on strangers held back (limits/): never reset.
    std::atomic<uint64_t> QueriesDropped{0};    // queries over their budget (QueryBudget)
    std::atomic<uint64_t> NewFlowsRefused{0};   // datagrams that would open a flow over budget (NewFlowBudget)
    std::atomic<uint64_t> LogLinesHeldBack{0};  // log lines caused by strangers, not written (StrangerLogLimiter)
    std::atomic<uint64_t> FailedSends{0};       // sends that failed (SendFailureReport)
};

}  // namespace relvane
