#pragma once
// One look at the relay, as the status endpoint and the service manager are
// shown it: plain values, copied out of the engine's counters and lists at
// one moment, so that formatting it touches nothing a loop uses.
//
// A plain value: any thread that holds one.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "status/ConnectionFigures.h"

namespace relvane {

struct StatusReport {
    struct Listener {
        std::string Family;   // "ipv4" or "ipx"
        std::string Address;  // "0.0.0.0:26000", or "ipx socket 26000"
    };
    struct Connection {
        std::string Kind;  // ConnectionKindLabel
        std::string Client, Server, Pool;
        std::chrono::system_clock::time_point Since;
        uint64_t ClientDatagrams = 0, ClientBytes = 0, ServerDatagrams = 0, ServerBytes = 0;
    };
    struct Drops {
        uint64_t FlowBound = 0, AddressShare = 0, QueryBudget = 0, BadShape = 0, SendError = 0, ConsoleLines = 0;
    };
    // Datagrams a second each way, one sample a second, oldest first.
    struct RateSample {
        double FromClients = 0, FromServers = 0;
    };

    std::string Version;
    std::string LoopBackend;  // "epoll", "select", ...
    size_t Loops = 0;
    std::chrono::system_clock::time_point Taken;
    std::chrono::system_clock::time_point Started;

    // The target as last set, and how; How empty: never set.
    std::string TargetServer;
    uint16_t TargetPort = 0;
    std::string TargetHow, TargetSource;
    std::vector<Listener> Listeners;

    uint64_t ClientDatagrams = 0, ClientBytes = 0, ServerDatagrams = 0, ServerBytes = 0;
    int64_t NetQuakeConnections = 0, QuakeWorldSessions = 0, IpxConnections = 0, QuakeWorldChildren = 0;
    int64_t Flows = 0;  // listener flows that are not sessions
    Drops Dropped;
    uint64_t LogLinesLimited = 0, NameLookups = 0, NameLookupFailures = 0;
    std::vector<Connection> Connections;  // oldest first
    std::vector<RateSample> Rates;        // the last ten minutes at most
};

}  // namespace relvane
