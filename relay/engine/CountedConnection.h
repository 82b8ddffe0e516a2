#pragma once
// One live connection as the engine counts it: in Connections, and its
// server side's address as in use in the source-address pool, from its
// making to its end. A connection endpoint holds one, and so does a
// QuakeWorld session. When the last connection ends, the two datagram
// counters go back to 0.
//
// Made and destroyed on any one thread; what it touches is atomic or locked.

#include "RelayCounters.h"
#include "SocketAddress.h"
#include "sockets/SourceAddressPool.h"

namespace relvane {

class CountedConnection {
public:
    CountedConnection(RelayCounters& counters, SourceAddressPool& pool, const Ipv4Bytes& serverSideAddress);
    ~CountedConnection();
    CountedConnection(const CountedConnection&) = delete;
    CountedConnection& operator=(const CountedConnection&) = delete;

    // What an endpoint that never counted does when it ends: the datagram
    // counters go back to 0 when no connection is live.
    static void ResetCountersIfNoneLive(RelayCounters& counters);

private:
    RelayCounters& Counters;
    SourceAddressPool& Pool;
    const Ipv4Bytes Address;
};

}  // namespace relvane
