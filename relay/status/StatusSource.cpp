/*
 * Builds a StatusReport from what Describe fixed, the engine's counters and the published list of
 * live connections, holding no lock. Each counter is a separate relaxed load, so the figures may
 * come from slightly different moments and need not agree exactly. The list walked is the version
 * Current returned, kept alive by its shared_ptr while it is copied.
 */
#include "status/StatusSource.h"

#include "RelvaneVersion.h"

namespace relvane {
namespace {

// Flattens one connection into plain strings and numbers; its four counters are loaded one by one,
// so client and server figures may be a moment apart.
StatusReport::Connection Copy(const ConnectionFigures& figures) {
    StatusReport::Connection copy;
    copy.Kind = ConnectionKindLabel(figures.Description.Kind);
    copy.Client = figures.Description.Client;
    copy.Server = figures.Description.Server;
    copy.Pool = figures.Description.Pool;
    copy.Since = figures.Since;
    copy.ClientDatagrams = figures.ClientDatagrams.load(std::memory_order_relaxed);
    copy.ClientBytes = figures.ClientBytes.load(std::memory_order_relaxed);
    copy.ServerDatagrams = figures.ServerDatagrams.load(std::memory_order_relaxed);
    copy.ServerBytes = figures.ServerBytes.load(std::memory_order_relaxed);
    return copy;
}

}  // namespace

StatusReport StatusSource::Take() const {
    StatusReport report;
    report.Version = RELVANE_VERSION;
    report.LoopBackend = What.LoopBackend;
    report.Loops = What.Loops;
    report.Listeners = What.Listeners;
    report.Started = Started;
    report.Taken = std::chrono::system_clock::now();
    // With no target ever set Current gives null, and the target fields stay empty and zero.
    if (const std::shared_ptr<const TargetSetting> target = Counters.Target.Current()) {
        report.TargetServer = target->Server;
        report.TargetPort = target->Port;
        report.TargetHow = target->How;
        report.TargetSource = target->Source;
    }
    const auto relaxed = std::memory_order_relaxed;
    report.ClientDatagrams = Counters.ClientDatagrams.load(relaxed);
    report.ClientBytes = Counters.ClientBytes.load(relaxed);
    report.ServerDatagrams = Counters.ServerDatagrams.load(relaxed);
    report.ServerBytes = Counters.ServerBytes.load(relaxed);
    const std::shared_ptr<const LiveConnections::List> live = Counters.Live.Current();
    int64_t sessionFlows = 0;
    // Each live entry with IsFlow set is counted here. Example: Flows reads 5 and three entries
    // are flows, giving 2; Flows read as 2 against three entries gives 0, not -1.
    for (const auto& figures : *live) {
        report.Connections.push_back(Copy(*figures));
        if (figures->Description.IsFlow) ++sessionFlows;
        switch (figures->Description.Kind) {
            case ConnectionKind::NetQuake: ++report.NetQuakeConnections; break;
            case ConnectionKind::QuakeWorld: ++report.QuakeWorldSessions; break;
            case ConnectionKind::Ipx: ++report.IpxConnections; break;
            case ConnectionKind::QuakeWorldChild: ++report.QuakeWorldChildren; break;
        }
    }
    // A session is its flow: counted once, as a session. The two counts are
    // read a moment apart, so the difference is kept from going below 0.
    report.Flows = std::max<int64_t>(0, Counters.Flows.load(relaxed) - sessionFlows);
    report.Dropped.FlowBound = Counters.DroppedAtFlowBound.load(relaxed);
    report.Dropped.AddressShare = Counters.DroppedOverAddressShare.load(relaxed);
    report.Dropped.QueryBudget = Counters.QueriesDropped.load(relaxed);
    report.Dropped.BadShape = Counters.DroppedBadShape.load(relaxed);
    // Both send failure counters are reported together as one figure.
    report.Dropped.SendError = Counters.DroppedSendError.load(relaxed) + Counters.FailedSends.load(relaxed);
    // No callback from the front end means no count, reported as 0.
    report.Dropped.ConsoleLines = What.ConsoleLinesDropped ? What.ConsoleLinesDropped() : 0;
    // Lines limited and lines held back are summed into one figure.
    report.LogLinesLimited = Counters.LogLinesLimited.load(relaxed) + Counters.LogLinesHeldBack.load(relaxed);
    report.NameLookups = Counters.NameLookups.load(relaxed);
    report.NameLookupFailures = Counters.NameLookupFailures.load(relaxed);
    return report;
}

}  // namespace relvane
