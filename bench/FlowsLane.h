#pragma once
// The listener lane with many live flows: on a fresh relay, FlowKeeper's
// clients (1,000 by default, each on a port of its own) open a flow through
// the listening port and keep it alive; then one more client measures the
// server-information round trip through the listener, and the same query is
// measured against the fake server directly, in turn, in the same round.
//
// A relay that sends each reply to the client that sent last loses or
// misroutes some replies with so many clients: the lane counts them (each
// lost reply costs one reply limit of waiting, never a hang).

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "FakeGameServer.h"
#include "RelayProcess.h"

namespace relvane::bench {

struct FlowsShape {
    size_t Flows = 1000;
    std::chrono::milliseconds KeepAlivePeriod{3000};
    int Samples = 2000;
    size_t Size = 32;  // of each query
};

// NaN: not measured (the measuring client could not be opened, or nothing came back).
struct FlowsFigures {
    double ListenerP50 = std::numeric_limits<double>::quiet_NaN();
    double ListenerP99 = std::numeric_limits<double>::quiet_NaN();
    double DirectP50 = std::numeric_limits<double>::quiet_NaN();
    double DirectP99 = std::numeric_limits<double>::quiet_NaN();
    uint64_t ListenerLost = 0;    // queries of the measuring client never answered to it (or corrupted)
    uint64_t ListenerStrays = 0;  // other clients' replies that reached the measuring client
    uint64_t DirectLost = 0;
    uint64_t KeepAliveSent = 0;
    uint64_t KeepAliveOwn = 0;        // replies that reached the client that asked
    uint64_t KeepAliveMisrouted = 0;  // replies that reached another client
    int RelayDescriptors = -1;        // while the flows live
    int RelayThreads = -1;
    long RelayDescriptorLimit = -1;
    // Cores that other programs kept busy on average while the round trips
    // were measured (the machine's busy time less the relay's and the benchmark's).
    double OtherCores = std::numeric_limits<double>::quiet_NaN();
};

class FlowsLane {
public:
    FlowsLane(FlowsShape shape, FakeGameServer& server, RelayLaunch launch);

    // One round on a relay of its own; round decides which system goes first.
    std::optional<FlowsFigures> Run(int round, std::string* failure);

private:
    void MeasureListener(uint16_t listenPort, const std::string& relayText, FlowsFigures& figures);
    void MeasureDirect(FlowsFigures& figures);
    void NoteRelay(int pid, FlowsFigures& figures) const;
    // Both measurements, in the round's order.
    void MeasureBoth(int round, RelayProcess& relay, FlowsFigures& figures);

    const FlowsShape Shape;
    FakeGameServer& Server;
    const RelayLaunch Launch;
    uint32_t NextConnectionId = 0x40000000u;  // apart from the other lanes' ids
};

}  // namespace relvane::bench
