#include "CountedConnection.h"

namespace relvane {
namespace {

void ResetDatagramCounters(RelayCounters& counters) {
    counters.ClientPackets.store(0);
    counters.ServerPackets.store(0);
}

}  // namespace

CountedConnection::CountedConnection(RelayCounters& counters, SourceAddressPool& pool,
                                     const SocketAddress& serverSideAddress)
    : Counters(counters), Pool(pool), Address(serverSideAddress) {
    Counters.Connections.fetch_add(1);
    Pool.ConnectionStarted(Address);
}

CountedConnection::CountedConnection(RelayCounters& counters, SourceAddressPool& pool,
                                     const SocketAddress& serverSideAddress, ConnectionDescription description)
    : CountedConnection(counters, pool, serverSideAddress) {
    Figures = std::make_shared<ConnectionFigures>(std::move(description));
    Counters.Live.Add(Figures);
}

CountedConnection::~CountedConnection() {
    if (Figures) Counters.Live.Remove(Figures.get());
    Pool.ConnectionEnded(Address);
    // The decrement and the test for 0 are one atomic step.
    if (Counters.Connections.fetch_sub(1) - 1 == 0) ResetDatagramCounters(Counters);
}

void CountedConnection::ResetCountersIfNoneLive(RelayCounters& counters) {
    if (counters.Connections.load() == 0) ResetDatagramCounters(counters);
}

}  // namespace relvane
