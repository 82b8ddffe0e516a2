#pragma once
// The relay's shared counters: written by every event loop, read by the
// window's status refresh. Atomic, so no lock is needed.

#include <atomic>
#include <cstdint>

#include "status/LiveConnections.h"
#include "status/TargetRecord.h"

namespace relvane {

struct RelayCounters {
    std::atomic<int32_t> ServerPackets{0};  // datagrams received on any server side
    std::atomic<int32_t> ClientPackets{0};  // datagrams received on any client side
    std::atomic<int32_t> Connections{0};    // counted connection endpoints still running

    // What the status endpoint and the service manager are shown. Unlike the
    // two datagram counters above, these never go back to 0.
    std::atomic<uint64_t> ClientDatagrams{0};  // received and taken on any client side
    std::atomic<uint64_t> ClientBytes{0};
    std::atomic<uint64_t> ServerDatagrams{0};  // received and taken on any server side
    std::atomic<uint64_t> ServerBytes{0};
    std::atomic<int32_t> Flows{0};             // listener flows, sessions among them
    // Datagrams dropped, by reason.
    std::atomic<uint64_t> DroppedAtFlowBound{0};       // no flow could give way to a new client
    std::atomic<uint64_t> DroppedOverAddressShare{0};  // the client's host holds its share of flows
    std::atomic<uint64_t> DroppedBadShape{0};
    std::atomic<uint64_t> DroppedSendError{0};
    std::atomic<uint64_t> LogLinesLimited{0};
    std::atomic<uint64_t> NameLookups{0};
    std::atomic<uint64_t> NameLookupFailures{0};
    // Each live connection and session, and the target as last set.
    LiveConnections Live;
    TargetRecord Target;
    // What the limits on strangers held back (limits/): never reset.
    std::atomic<uint64_t> QueriesDropped{0};    // queries over their budget (QueryBudget)
    std::atomic<uint64_t> NewFlowsRefused{0};   // datagrams that would open a flow over budget (NewFlowBudget)
    std::atomic<uint64_t> LogLinesHeldBack{0};  // log lines caused by strangers, not written (StrangerLogLimiter)
    std::atomic<uint64_t> FailedSends{0};       // sends that failed (SendFailureReport)
};

}  // namespace relvane
