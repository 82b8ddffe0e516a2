#pragma once
// One live connection as the engine counts it: in Connections, and its
// server side's address as in use in the source-address pool, from its
// making to its end. A connection endpoint holds one, and so does a
// QuakeWorld session. When the last connection ends, the two datagram
// counters go back to 0. Made with a description, it is also listed among
// the live connections that the status endpoint shows, with what it carries.
//
// Made and destroyed on any one thread; what it touches is atomic or locked.

#include <cstddef>
#include <memory>

#include "RelayCounters.h"
#include "SocketAddress.h"
#include "status/ConnectionFigures.h"
#include "sockets/SourceAddressPool.h"

namespace relvane {

class CountedConnection {
public:
    CountedConnection(RelayCounters& counters, SourceAddressPool& pool, const SocketAddress& serverSideAddress);
    CountedConnection(RelayCounters& counters, SourceAddressPool& pool, const SocketAddress& serverSideAddress,
                      ConnectionDescription description);
    ~CountedConnection();
    CountedConnection(const CountedConnection&) = delete;
    CountedConnection& operator=(const CountedConnection&) = delete;

    // What an endpoint that never counted does when it ends: the datagram
    // counters go back to 0 when no connection is live.
    static void ResetCountersIfNoneLive(RelayCounters& counters);

    // The serving loop's thread: a datagram taken from either side.
    void CountFromClient(size_t bytes) {
        if (Figures) Figures->CountFromClient(bytes);
    }
    void CountFromServer(size_t bytes) {
        if (Figures) Figures->CountFromServer(bytes);
    }

private:
    RelayCounters& Counters;
    SourceAddressPool& Pool;
    const SocketAddress Address;  // the server side's local address
    std::shared_ptr<ConnectionFigures> Figures;  // none: not listed
};

}  // namespace relvane
