#include "FlowsLane.h"

#include <unistd.h>

#include <algorithm>

#include "FlowKeeper.h"
#include "ProcessStats.h"
#include "RoundTrips.h"
#include "TrafficLane.h"

namespace relvane::bench {
namespace {

// The first turn of the keep-alive period opens the flows; a margin for a
// loaded machine.
constexpr auto OpenMargin = std::chrono::seconds(5);
// Queries are measured in pieces of this many; a piece with no answer at all
// ends the measurement, so a client that is never answered (a relay that
// refuses one flow more) costs one piece of time-outs, not thousands.
constexpr int PieceSize = 50;

LatencyResult MeasureInPieces(TrafficLane& lane, const RequestCodec& codec, size_t size, int samples) {
    const int warmUp = std::max(PieceSize, samples / 10);
    LatencyResult total = MeasureLatency(lane, codec, size, 0, warmUp);
    uint32_t sequence = static_cast<uint32_t>(warmUp);
    for (int done = 0; done < samples;) {
        const int count = std::min(PieceSize, samples - done);
        const LatencyResult piece = MeasureLatency(lane, codec, size, count, 0, sequence);
        sequence += static_cast<uint32_t>(count);
        done += count;
        total.Microseconds.insert(total.Microseconds.end(), piece.Microseconds.begin(), piece.Microseconds.end());
        total.Lost += piece.Lost;
        total.Corrupt += piece.Corrupt;
        total.Strays += piece.Strays;
        if (piece.Microseconds.empty()) {
            total.Lost += static_cast<uint64_t>(samples - done);  // never asked: none would have been answered
            break;
        }
    }
    return total;
}

}  // namespace

FlowsLane::FlowsLane(FlowsShape shape, FakeGameServer& server, RelayLaunch launch)
    : Shape(shape), Server(server), Launch(std::move(launch)) {}

std::optional<FlowsFigures> FlowsLane::Run(int round, std::string* failure) {
    std::unique_ptr<RelayProcess> relay = RelayProcess::Start(Launch, failure);
    if (!relay) return std::nullopt;
    FlowPlan plan{relay->ListenPort(), Shape.Flows, Shape.KeepAlivePeriod, NextConnectionId};
    NextConnectionId += static_cast<uint32_t>(Shape.Flows);
    std::unique_ptr<FlowKeeper> keeper = FlowKeeper::Start(plan, failure);
    if (!keeper) return std::nullopt;
    if (!keeper->AwaitOpened(Shape.KeepAlivePeriod + OpenMargin)) {
        *failure = "the flow clients did not all send within the keep-alive period";
        return std::nullopt;
    }
    FlowsFigures figures;
    NoteRelay(relay->Pid(), figures);
    MeasureBoth(round, *relay, figures);
    const FlowKeeperCounters& counts = keeper->Counters();
    figures.KeepAliveSent = counts.Sent.load();
    figures.KeepAliveOwn = counts.OwnReplies.load();
    figures.KeepAliveMisrouted = counts.Misrouted.load();
    keeper.reset();
    relay->Stop();
    return figures;
}

void FlowsLane::MeasureBoth(int round, RelayProcess& relay, FlowsFigures& figures) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<double> machineBefore = MachineBusySeconds();
    const std::optional<double> relayBefore = CpuSeconds(relay.Pid());
    const std::optional<double> benchBefore = CpuSeconds(::getpid());
    // A different system goes first in each round.
    if (round % 2 == 0) MeasureListener(relay.ListenPort(), relay.LocalAddrText(), figures);
    MeasureDirect(figures);
    if (round % 2 != 0) MeasureListener(relay.ListenPort(), relay.LocalAddrText(), figures);
    const std::optional<double> benchAfter = CpuSeconds(::getpid());
    const std::optional<double> relayAfter = CpuSeconds(relay.Pid());
    const std::optional<double> machineAfter = MachineBusySeconds();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (machineBefore && machineAfter && relayBefore && relayAfter && benchBefore && benchAfter && seconds > 0)
        figures.OtherCores = (*machineAfter - *machineBefore - (*relayAfter - *relayBefore) - (*benchAfter - *benchBefore)) /
                             seconds;
}

void FlowsLane::NoteRelay(int pid, FlowsFigures& figures) const {
    figures.RelayDescriptors = OpenDescriptorCount(pid).value_or(-1);
    figures.RelayThreads = ThreadCount(pid).value_or(-1);
    figures.RelayDescriptorLimit = OpenFilesLimit(pid).value_or(-1);
}

void FlowsLane::MeasureListener(uint16_t listenPort, const std::string& relayText, FlowsFigures& figures) {
    std::optional<TrafficLane> lane = OpenLane(listenPort, NextConnectionId++);
    if (!lane) return;
    // The listener puts its own address text into server-information replies.
    const LatencyResult result = MeasureInPieces(*lane, RequestCodec::ServerInfo(relayText), Shape.Size, Shape.Samples);
    figures.ListenerP50 = Percentile(result.Microseconds, 50);
    figures.ListenerP99 = Percentile(result.Microseconds, 99);
    figures.ListenerLost = result.Lost + result.Corrupt;
    figures.ListenerStrays = result.Strays;
}

void FlowsLane::MeasureDirect(FlowsFigures& figures) {
    std::optional<TrafficLane> lane = OpenLane(Server.ControlPort(), NextConnectionId++);
    if (!lane) return;
    const LatencyResult result =
        MeasureInPieces(*lane, RequestCodec::ServerInfo(Server.AddressText()), Shape.Size, Shape.Samples);
    figures.DirectP50 = Percentile(result.Microseconds, 50);
    figures.DirectP99 = Percentile(result.Microseconds, 99);
    figures.DirectLost = result.Lost + result.Corrupt;
}

}  // namespace relvane::bench
