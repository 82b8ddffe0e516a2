// relvane_bench: measures the real relvane program, started headless, against
// a fake game server on loopback. Three systems, interleaved round by round
// so that drift of the machine cancels out:
//   direct    client and fake server, no relay (the floor)
//   endpoint  the game's connection request through the relay's listener,
//             then game datagrams through the connection endpoint it names
//   listener  server-information queries through the listener, with the
//             window operations of every datagram in the path
//   forwarder a reference, not the relay: a minimal forwarding thread per
//             connection in this process (MinimalForwarder.h), the least
//             that a relay of this design can cost on this machine
//   socat, nginx-1w, nginx-auto
//             general-purpose UDP proxies for comparison (ReferenceProxy.h),
//             each started afresh every round; skipped when not installed
// Then two load lanes, each round on a relay of its own (LaneTable.h):
//   flows     the listener's server-information round trip while 1,000
//             other clients keep flows of their own alive (FlowsLane.h)
//   game rate 256 players at 72 datagrams a second each way, half NetQuake
//             connections, half QuakeWorld sessions, beside nginx-1w on the
//             same load: CPU per player-minute and round trips (GameRateLane.h)
// Every reply is checked, so the figures include lost and corrupted datagrams.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchTable.h"
#include "FakeGameServer.h"
#include "FlowsLane.h"
#include "GameRateLane.h"
#include "LaneTable.h"
#include "MinimalForwarder.h"
#include "ProcessStats.h"
#include "ReferenceProxy.h"
#include "RelayProcess.h"
#include "RoundTrips.h"
#include "TrafficLane.h"

#ifndef RELVANE_DEFAULT_PROGRAM
#define RELVANE_DEFAULT_PROGRAM "relvane"
#endif

namespace relvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Which measurements run: the systems round by round (all, or one under
// --only endpoint|listener), the load lanes, or both.
enum class Selection { Everything, OneSystem, BothLanes, FlowsLane, GameRateLane };

struct BenchOptions {
    std::string Program = RELVANE_DEFAULT_PROGRAM;
    int Rounds = 5;
    int Samples = 2000;  // round trips per latency figure
    int ThroughputMs = 1000;
    int InFlight = 8;
    // Set: measure only this system (and direct, the floor), e.g. for a profiler.
    std::optional<BenchSystem> Only;
    Selection Selected = Selection::Everything;
    BenchShape Shape;
    int LaneRounds = 3;
    FlowsShape Flows;
    GameRateShape Game;
    std::vector<std::string> RelaySettings;  // --relay-setting, for the lanes' relays
};

const char* const Usage =
    "usage: relvane_bench [--relvane PATH] [--rounds N] [--samples N] [--throughput-ms N]\n"
    "                     [--in-flight N] [--connections N] [--memory-connections N] [--only SYSTEM|LANE]\n"
    "                     [--lane-rounds N] [--flows N] [--keep-alive-ms N] [--players N] [--game-rate N]\n"
    "                     [--game-seconds N]\n"
    "  --relvane PATH           the relay program to measure (default: the one built with this tree)\n"
    "  --rounds N               rounds, each measuring every system once (default 5)\n"
    "  --samples N              round trips per latency figure (default 2000)\n"
    "  --throughput-ms N        length of each throughput run (default 1000)\n"
    "  --in-flight N            datagrams in flight per connection in throughput runs (default 8)\n"
    "  --connections N          connections of the concurrent throughput run (default 16)\n"
    "  --memory-connections N   live connections for the second memory figure (default 256)\n"
    "  --only SYSTEM            measure only endpoint or listener (and direct), e.g. under a profiler\n"
    "  --only LANE              run only the load lane flows or game-rate, or both: lanes\n"
    "  --lane-rounds N          rounds of each load lane (default 3)\n"
    "  --flows N                other clients that keep flows alive in the flows lane (default 1000)\n"
    "  --keep-alive-ms N        each of them sends once in this period (default 3000)\n"
    "  --players N              players of the game-rate lane, half NetQuake, half QuakeWorld (default 256)\n"
    "  --game-rate N            datagrams a second per player, each way (default 72)\n"
    "  --game-seconds N         length of each game-rate run (default 20)\n"
    "  --relay-setting KEY=VALUE  one more line of the lanes' relvane.ini (repeatable),\n"
    "                           e.g. StatusPort=26480 to measure with the status endpoint on\n"
    "The forwarder row is a reference, not the relay: a minimal forwarding thread per connection.\n"
    "socat, nginx-1w and nginx-auto are general-purpose UDP proxies, skipped when not installed.\n";

bool ParseLaneOption(const std::string& name, int number, BenchOptions& options) {
    if (number <= 0) return false;
    if (name == "--lane-rounds") options.LaneRounds = number;
    else if (name == "--flows") options.Flows.Flows = static_cast<size_t>(number);
    else if (name == "--keep-alive-ms") options.Flows.KeepAlivePeriod = std::chrono::milliseconds(number);
    else if (name == "--players") options.Game.Players = number;
    else if (name == "--game-rate") options.Game.PerSecond = number;
    else if (name == "--game-seconds") options.Game.Duration = std::chrono::seconds(number);
    else return false;
    return true;
}

std::optional<BenchOptions> ParseOptions(int argc, char** argv) {
    BenchOptions options;
    options.Shape.Rounds = options.Rounds;
    for (int index = 1; index < argc; ++index) {
        const std::string name = argv[index];
        if (name == "--help" || name == "-h") return std::nullopt;
        if (index + 1 >= argc) return std::nullopt;
        const std::string value = argv[++index];
        const int number = std::atoi(value.c_str());
        if (name == "--relvane") options.Program = value;
        else if (name == "--relay-setting" && value.find('=') != std::string::npos) options.RelaySettings.push_back(value);
        else if (name == "--rounds" && number > 0) options.Rounds = number;
        else if (name == "--samples" && number > 0) options.Samples = number;
        else if (name == "--throughput-ms" && number > 0) options.ThroughputMs = number;
        else if (name == "--in-flight" && number > 0) options.InFlight = number;
        else if (name == "--connections" && number > 0) options.Shape.ManyConnections = number;
        else if (name == "--memory-connections" && number > 0) options.Shape.MemoryConnections = number;
        else if (name == "--only" && value == "endpoint") options.Only = BenchSystem::Endpoint;
        else if (name == "--only" && value == "listener") options.Only = BenchSystem::Listener;
        else if (name == "--only" && value == "lanes") options.Selected = Selection::BothLanes;
        else if (name == "--only" && value == "flows") options.Selected = Selection::FlowsLane;
        else if (name == "--only" && value == "game-rate") options.Selected = Selection::GameRateLane;
        else if (!ParseLaneOption(name, number, options)) return std::nullopt;
    }
    if (options.Only) options.Selected = Selection::OneSystem;
    options.Shape.Rounds = options.Rounds;
    options.Flows.Samples = options.Samples;
    options.Flows.Size = options.Game.Size = options.Shape.SmallSize;
    return options;
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string first, second, third;
    file >> first >> second >> third;
    return first + " " + second + " " + third;
}

double Megabytes(std::optional<long> kilobytes) {
    return kilobytes ? static_cast<double>(*kilobytes) / 1024.0 : std::numeric_limits<double>::quiet_NaN();
}

class BenchRun {
public:
    BenchRun(BenchOptions options, FakeGameServer& server)
        : Options(std::move(options)), Server(server), Table(Options.Shape) {}

    bool RunRound(int round, std::string* failure);
    BenchTable& Results() { return Table; }

private:
    std::optional<std::vector<TrafficLane>> Lanes(BenchSystem system, uint16_t relayPort);
    std::optional<TrafficLane> ForwardedLane();
    std::optional<TrafficLane> ProxiedLane(BenchSystem system);
    bool StartProxies(std::string* failure);
    FigureSet MeasureSystem(std::vector<TrafficLane>& lanes, const RequestCodec& codec, int relayPid);
    bool MeasureConnectionMemory(FigureSet& endpoint, std::string* failure);
    RelayLaunch Launch() const { return RelayLaunch{Options.Program, "127.0.0.1", Server.ControlPort()}; }

    const BenchOptions Options;
    FakeGameServer& Server;
    BenchTable Table;
    uint32_t NextConnectionId = 1;
    std::vector<std::unique_ptr<MinimalForwarder>> Forwarders;  // of the current round
    // Of the current round; none: not installed, its row stays empty.
    std::array<std::unique_ptr<ReferenceProxy>, SystemCount> Proxies;
};

std::optional<ProxyKind> ProxyOf(BenchSystem system) {
    switch (system) {
        case BenchSystem::Socat: return ProxyKind::Socat;
        case BenchSystem::NginxOne: return ProxyKind::NginxOneWorker;
        case BenchSystem::NginxAuto: return ProxyKind::NginxAutoWorkers;
        default: return std::nullopt;
    }
}

// Every client of a proxy reaches the same game port, which echoes to
// whichever of the proxy's sockets sent.
bool BenchRun::StartProxies(std::string* failure) {
    for (std::unique_ptr<ReferenceProxy>& proxy : Proxies) proxy.reset();
    std::optional<TrafficLane> game = ConnectLane(Server.ControlPort(), NextConnectionId++);
    if (!game) return *failure = "the fake server accepted no connection for the proxies", false;
    for (const BenchSystem system : AllSystems) {
        const std::optional<ProxyKind> kind = ProxyOf(system);
        if (!kind || !ReferenceProxy::MissingPackage(*kind).empty()) continue;
        if (Options.Only) continue;
        Proxies[static_cast<size_t>(system)] = ReferenceProxy::Start(*kind, game->DestinationPort, failure);
        if (!Proxies[static_cast<size_t>(system)]) {
            *failure = std::string(SystemName(system)) + ": " + *failure;
            return false;
        }
    }
    return true;
}

std::optional<TrafficLane> BenchRun::ProxiedLane(BenchSystem system) {
    const std::unique_ptr<ReferenceProxy>& proxy = Proxies[static_cast<size_t>(system)];
    return OpenLane(proxy->ListenPort(), NextConnectionId++);
}

std::optional<TrafficLane> BenchRun::ForwardedLane() {
    std::optional<TrafficLane> lane = ConnectLane(Server.ControlPort(), NextConnectionId++);
    if (!lane) return std::nullopt;
    std::unique_ptr<MinimalForwarder> forwarder = MinimalForwarder::Start(lane->DestinationPort);
    if (!forwarder) return std::nullopt;
    lane->DestinationPort = forwarder->ClientPort();
    Forwarders.push_back(std::move(forwarder));
    return lane;
}

std::optional<std::vector<TrafficLane>> BenchRun::Lanes(BenchSystem system, uint16_t relayPort) {
    std::vector<TrafficLane> lanes;
    for (int index = 0; index < Options.Shape.ManyConnections; ++index) {
        std::optional<TrafficLane> lane;
        switch (system) {
            case BenchSystem::Direct: lane = ConnectLane(Server.ControlPort(), NextConnectionId++); break;
            case BenchSystem::Endpoint: lane = ConnectLane(relayPort, NextConnectionId++); break;
            case BenchSystem::Listener: lane = OpenLane(relayPort, NextConnectionId++); break;
            case BenchSystem::Forwarder: lane = ForwardedLane(); break;
            case BenchSystem::Socat:
            case BenchSystem::NginxOne:
            case BenchSystem::NginxAuto: lane = ProxiedLane(system); break;
        }
        if (!lane) return std::nullopt;
        lanes.push_back(std::move(*lane));
    }
    return lanes;
}

FigureSet BenchRun::MeasureSystem(std::vector<TrafficLane>& lanes, const RequestCodec& codec, int relayPid) {
    FigureSet figures;
    const int warmUp = std::max(50, Options.Samples / 10);
    const LatencyResult small = MeasureLatency(lanes[0], codec, Options.Shape.SmallSize, Options.Samples, warmUp);
    const LatencyResult large = MeasureLatency(lanes[0], codec, Options.Shape.LargeSize, Options.Samples, warmUp);
    figures[Figure::P50Small] = Percentile(small.Microseconds, 50);
    figures[Figure::P99Small] = Percentile(small.Microseconds, 99);
    figures[Figure::P50Large] = Percentile(large.Microseconds, 50);
    figures[Figure::P99Large] = Percentile(large.Microseconds, 99);

    std::vector<TrafficLane*> one{&lanes[0]};
    std::vector<TrafficLane*> many;
    for (TrafficLane& lane : lanes) many.push_back(&lane);
    const auto duration = std::chrono::milliseconds(Options.ThroughputMs);
    const std::optional<double> cpuBefore = relayPid > 0 ? CpuSeconds(relayPid) : std::nullopt;
    const ThroughputResult single = MeasureThroughput(one, codec, Options.Shape.SmallSize, Options.InFlight, duration);
    const ThroughputResult concurrent = MeasureThroughput(many, codec, Options.Shape.SmallSize, Options.InFlight, duration);
    const std::optional<double> cpuAfter = relayPid > 0 ? CpuSeconds(relayPid) : std::nullopt;
    figures[Figure::RoundTripsOne] = single.RoundTripsPerSecond;
    figures[Figure::RoundTripsMany] = concurrent.RoundTripsPerSecond;
    // Each round trip is two forwarded datagrams: the request and the reply.
    const double forwarded = 2.0 * static_cast<double>(single.Received + concurrent.Received);
    if (cpuBefore && cpuAfter && forwarded > 0) figures[Figure::CpuPerMillion] = (*cpuAfter - *cpuBefore) / forwarded * 1e6;
    figures[Figure::Lost] = static_cast<double>(small.Lost + small.Corrupt + large.Lost + large.Corrupt + single.Lost +
                                                single.Corrupt + concurrent.Lost + concurrent.Corrupt);
    return figures;
}

// A relay of its own, so that the log of the other measurements does not
// count: its memory with one live connection, then with MemoryConnections.
bool BenchRun::MeasureConnectionMemory(FigureSet& endpoint, std::string* failure) {
    std::unique_ptr<RelayProcess> relay = RelayProcess::Start(Launch(), failure);
    if (!relay) return false;
    const std::optional<int> startThreads = ThreadCount(relay->Pid());
    std::vector<TrafficLane> lanes;
    uint64_t lost = 0;
    const RequestCodec codec = RequestCodec::GameEcho();
    for (int index = 0; index < Options.Shape.MemoryConnections; ++index) {
        std::optional<TrafficLane> lane = ConnectLane(relay->ListenPort(), NextConnectionId++);
        if (!lane) {
            *failure = "connection " + std::to_string(index + 1) + " through the relay was not accepted";
            return false;
        }
        const LatencyResult exchange = MeasureLatency(*lane, codec, Options.Shape.SmallSize, index == 0 ? 100 : 1, 0);
        lost += exchange.Lost + exchange.Corrupt;
        lanes.push_back(std::move(*lane));
        if (index == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the allocator settle
            endpoint[Figure::RssOneMb] = Megabytes(ResidentKilobytes(relay->Pid()));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    endpoint[Figure::RssManyMb] = Megabytes(ResidentKilobytes(relay->Pid()));
    endpoint[Figure::Lost] += static_cast<double>(lost);
    const std::optional<int> threads = ThreadCount(relay->Pid());
    std::printf("  memory relay: %zu connections, threads %d -> %d, \"New TCP/IP Connection\" lines %llu\n",
                lanes.size(), startThreads.value_or(-1), threads.value_or(-1),
                static_cast<unsigned long long>(relay->Output().CountOf("New TCP/IP Connection")));
    relay->Stop();
    return true;
}

bool BenchRun::RunRound(int round, std::string* failure) {
    std::unique_ptr<RelayProcess> relay = RelayProcess::Start(Launch(), failure);
    if (!relay) return false;
    std::array<std::optional<std::vector<TrafficLane>>, SystemCount> lanes;
    const std::array<BenchSystem, SystemCount>& systems = AllSystems;
    Forwarders.clear();
    if (!StartProxies(failure)) return false;
    for (const BenchSystem system : systems) {
        if (ProxyOf(system) && !Proxies[static_cast<size_t>(system)]) continue;  // not installed
        lanes[static_cast<size_t>(system)] = Lanes(system, relay->ListenPort());
        if (!lanes[static_cast<size_t>(system)]) {
            *failure = std::string("could not open the lanes of ") + SystemName(system);
            return false;
        }
    }
    const RequestCodec game = RequestCodec::GameEcho();
    // The listener puts its own address text into server-information replies.
    const RequestCodec info = RequestCodec::ServerInfo(relay->LocalAddrText());
    std::array<FigureSet, SystemCount> figures;
    // A different system goes first in each round.
    for (int step = 0; step < SystemCount; ++step) {
        const BenchSystem system = systems[static_cast<size_t>((round + step) % SystemCount)];
        if (Options.Only && system != BenchSystem::Direct && system != *Options.Only) continue;
        if (!lanes[static_cast<size_t>(system)]) continue;
        const size_t index = static_cast<size_t>(system);
        const bool relayed = system == BenchSystem::Endpoint || system == BenchSystem::Listener;
        const int pid = relayed ? relay->Pid() : -1;
        figures[index] = MeasureSystem(*lanes[index], system == BenchSystem::Listener ? info : game, pid);
    }
    std::printf("  traffic relay: %llu log lines, RSS %.1f MB after the round's traffic\n",
                static_cast<unsigned long long>(relay->Output().TotalLines()), Megabytes(ResidentKilobytes(relay->Pid())));
    for (std::unique_ptr<ReferenceProxy>& proxy : Proxies) proxy.reset();
    const StopResult stopped = relay->Stop();
    if (!stopped.EndedOnSignal) std::printf("  note: the relay did not end on SIGTERM and was killed\n");
    if (!Options.Only && !MeasureConnectionMemory(figures[static_cast<size_t>(BenchSystem::Endpoint)], failure))
        return false;
    for (const BenchSystem system : systems) Table.Record(round, system, figures[static_cast<size_t>(system)]);
    return true;
}

void PrintIntroduction(const BenchOptions& options) {
    std::printf("relvane_bench: measuring the real relvane program, started headless in a temporary directory\n");
    std::printf("  program: %s\n", options.Program.c_str());
    if (options.Selected == Selection::Everything || options.Selected == Selection::OneSystem) {
        std::printf("  %d rounds; latency: %d round trips per size, one at a time; throughput: %d ms per run, %zu-byte\n"
                    "  datagrams, %d in flight per connection; CPU: relay utime+stime per million forwarded datagrams\n"
                    "  (request and reply each count) over the throughput runs; memory: VmRSS of a fresh relay\n",
                    options.Rounds, options.Samples, options.ThroughputMs, options.Shape.SmallSize, options.InFlight);
        std::printf("  forwarder: a reference, not the relay: a minimal forwarding thread per connection in this process\n");
        std::printf("  socat, nginx-1w, nginx-auto: general-purpose UDP proxies (socat UDP4-LISTEN with fork; the nginx\n"
                    "  stream proxy with one worker and with one per processor), started every round\n");
    }
    if (options.Selected != Selection::OneSystem) {
        std::printf("  load lanes, %d rounds: flows: server-information round trips through the listener while %zu\n"
                    "  other clients each send a query every %lld ms; game rate: %d players (half NetQuake, half\n"
                    "  QuakeWorld) at %.0f datagrams a second each way for %lld s, beside nginx-1w on the same load\n",
                    options.LaneRounds, options.Flows.Flows, static_cast<long long>(options.Flows.KeepAlivePeriod.count()),
                    options.Game.Players, options.Game.PerSecond,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(options.Game.Duration).count()));
    }
    for (const ProxyKind kind : {ProxyKind::Socat, ProxyKind::NginxOneWorker, ProxyKind::NginxAutoWorkers}) {
        const std::string missing = ReferenceProxy::MissingPackage(kind);
        if (!missing.empty())
            std::printf("  skipped: %s, because the package %s is not installed\n",
                        kind == ProxyKind::Socat ? "socat" : kind == ProxyKind::NginxOneWorker ? "nginx-1w" : "nginx-auto",
                        missing.c_str());
    }
    rlimit descriptors{};
    ::getrlimit(RLIMIT_NOFILE, &descriptors);
    std::printf("  processors: %u, load average at start: %s, open files limit %llu (the relay inherits it)\n",
                std::thread::hardware_concurrency(), LoadAverage().c_str(),
                static_cast<unsigned long long>(descriptors.rlim_cur));
    std::fflush(stdout);
}

bool RunSystems(const BenchOptions& options, FakeGameServer& server) {
    BenchRun run(options, server);
    for (int round = 0; round < options.Rounds; ++round) {
        std::string failure;
        if (!run.RunRound(round, &failure)) {
            std::fprintf(stderr, "relvane_bench: round %d failed: %s\n", round + 1, failure.c_str());
            return false;
        }
        run.Results().PrintRound(stdout, round);
    }
    run.Results().PrintSummary(stdout);
    run.Results().PrintTargets(stdout);
    return true;
}

// Relay first in even rounds, nginx first in odd ones.
bool RunGameRate(GameRateLane& lane, int round, LaneRound& figures, std::string* failure) {
    for (int step = 0; step < 2; ++step) {
        const bool relay = (round + step) % 2 == 0;
        failure->clear();
        std::optional<GameRateFigures> measured = relay ? lane.MeasureRelay(failure) : lane.MeasureNginx(failure);
        if (!measured && !failure->empty()) return false;
        (relay ? figures.RelayGame : figures.NginxGame) = measured;
    }
    return true;
}

bool RunLanes(const BenchOptions& options, FakeGameServer& server) {
    RelayLaunch launch{options.Program, "127.0.0.1", server.ControlPort()};
    launch.ExtraSettings = options.RelaySettings;
    FlowsLane flows(options.Flows, server, launch);
    GameRateLane game(options.Game, server, launch);
    LaneTable table(options.Flows, options.Game);
    for (int round = 0; round < options.LaneRounds; ++round) {
        LaneRound figures;
        figures.LoadAverage = LoadAverage();
        std::string failure;
        if (options.Selected != Selection::GameRateLane && !(figures.Flows = flows.Run(round, &failure))) {
            std::fprintf(stderr, "relvane_bench: flows lane, round %d failed: %s\n", round + 1, failure.c_str());
            return false;
        }
        if (options.Selected != Selection::FlowsLane && !RunGameRate(game, round, figures, &failure)) {
            std::fprintf(stderr, "relvane_bench: game-rate lane, round %d failed: %s\n", round + 1, failure.c_str());
            return false;
        }
        table.Record(figures);
        table.PrintRound(stdout, static_cast<size_t>(round));
    }
    table.PrintSummary(stdout);
    table.PrintTargets(stdout);
    return true;
}

int Main(int argc, char** argv) {
    const std::optional<BenchOptions> options = ParseOptions(argc, argv);
    if (!options) {
        std::fputs(Usage, stderr);
        return 2;
    }
    // Over a thousand client sockets and game ports; the relay, started
    // from here, inherits the limit.
    RaiseDescriptorLimit();
    const auto started = Clock::now();
    PrintIntroduction(*options);
    std::unique_ptr<FakeGameServer> server = FakeGameServer::Start();
    if (!server) {
        std::fprintf(stderr, "relvane_bench: cannot start the fake game server\n");
        return 1;
    }
    const Selection selected = options->Selected;
    if ((selected == Selection::Everything || selected == Selection::OneSystem) && !RunSystems(*options, *server)) return 1;
    if (selected != Selection::OneSystem && !RunLanes(*options, *server)) return 1;
    std::printf("\nload average at end: %s; run took %.1f s\n", LoadAverage().c_str(),
                std::chrono::duration<double>(Clock::now() - started).count());
    return 0;
}

}  // namespace
}  // namespace relvane::bench

int main(int argc, char** argv) { return relvane::bench::Main(argc, argv); }
