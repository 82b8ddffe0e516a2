#include "GameRateLane.h"

#include <unistd.h>

#include "ProcessStats.h"
#include "ReferenceProxy.h"
#include "RoundTrips.h"
#include "TrafficLane.h"

namespace relvane::bench {

GameRateLane::GameRateLane(GameRateShape shape, FakeGameServer& server, RelayLaunch launch)
    : Shape(shape), Server(server), Launch(std::move(launch)) {}

std::optional<GameRateFigures> GameRateLane::MeasureRelay(std::string* failure) {
    std::unique_ptr<RelayProcess> relay = RelayProcess::Start(Launch, failure);
    if (!relay) return std::nullopt;
    std::optional<std::vector<GamePlayer>> players = RelayPlayers(relay->ListenPort(), failure);
    if (!players) return std::nullopt;
    const int pid = relay->Pid();
    std::optional<GameRateFigures> figures = Drive(std::move(*players), {pid}, failure);
    relay->Stop();
    return figures;
}

std::optional<GameRateFigures> GameRateLane::MeasureNginx(std::string* failure) {
    if (!ReferenceProxy::MissingPackage(ProxyKind::NginxOneWorker).empty()) return std::nullopt;
    // One game port of the fake server for every player, as the proxy lanes have it.
    std::optional<TrafficLane> game = ConnectLane(Server.ControlPort(), NextConnectionId++);
    if (!game) return *failure = "the fake server accepted no connection for nginx", std::nullopt;
    std::unique_ptr<ReferenceProxy> proxy = ReferenceProxy::Start(ProxyKind::NginxOneWorker, game->DestinationPort, failure);
    if (!proxy) return *failure = "nginx-1w: " + *failure, std::nullopt;
    std::optional<std::vector<GamePlayer>> players = ProxyPlayers(proxy->ListenPort(), failure);
    if (!players) return std::nullopt;
    return Drive(std::move(*players), ProcessTree(proxy->Pid()), failure);
}

// One at a time: a listener that answers the client that spoke last must
// see each handshake alone.
std::optional<std::vector<GamePlayer>> GameRateLane::RelayPlayers(uint16_t listenPort, std::string* failure) {
    std::vector<GamePlayer> players;
    for (int index = 0; index < Shape.Players; ++index) {
        const bool quakeWorld = index % 2 == 1;
        const uint32_t id = NextConnectionId++;
        std::optional<TrafficLane> lane = quakeWorld ? ConnectQuakeWorldLane(listenPort, id) : ConnectLane(listenPort, id);
        if (!lane) {
            *failure = std::string(quakeWorld ? "QuakeWorld session " : "connection ") + std::to_string(index + 1) +
                       " through the relay was not accepted";
            return std::nullopt;
        }
        players.push_back(GamePlayer{std::move(*lane), quakeWorld});
    }
    return players;
}

std::optional<std::vector<GamePlayer>> GameRateLane::ProxyPlayers(uint16_t proxyPort, std::string* failure) {
    std::vector<GamePlayer> players;
    for (int index = 0; index < Shape.Players; ++index) {
        std::optional<TrafficLane> lane = OpenLane(proxyPort, NextConnectionId++);
        if (!lane) return *failure = "cannot open a socket for a player (descriptor limit?)", std::nullopt;
        players.push_back(GamePlayer{std::move(*lane), false});
    }
    return players;
}

uint64_t GameRateLane::ServerAnswers() const {
    return Server.Counters().Echoes.load() + Server.Counters().QuakeWorldEchoes.load();
}

std::optional<GameRateFigures> GameRateLane::Drive(std::vector<GamePlayer> players, const std::vector<int>& pids,
                                                   std::string* failure) {
    const auto cpuSeconds = [&pids]() -> std::optional<double> {
        double total = 0;
        for (const int pid : pids) {
            const std::optional<double> used = CpuSeconds(pid);
            if (!used) return std::nullopt;
            total += *used;
        }
        return total;
    };
    GameRateDriver driver(std::move(players), Shape.PerSecond, Shape.Size);
    GameRateResult result;
    const uint64_t answeredBefore = ServerAnswers();
    const unsigned long long dropsBefore = UdpReceiveBufferErrors().value_or(0);
    const unsigned long long systemDropsBefore = UdpDropsOfProcesses(pids).value_or(0);
    const std::optional<double> machineBefore = MachineBusySeconds();
    const std::optional<double> benchBefore = CpuSeconds(::getpid());
    const std::optional<double> before = cpuSeconds();
    // The game server is the world outside the measured system, as the
    // players are (GameRateDriver.h): neither waits behind the system's threads.
    const bool serverRealTime = Server.ServeAtRealTimePriority(true);
    const bool driven = driver.Run(Shape.Duration, result);
    if (serverRealTime) Server.ServeAtRealTimePriority(false);
    if (!driven) return *failure = "cannot watch the players' sockets", std::nullopt;
    const std::optional<double> after = cpuSeconds();
    const std::optional<double> benchAfter = CpuSeconds(::getpid());
    const std::optional<double> machineAfter = MachineBusySeconds();
    GameRateFigures figures;
    figures.ServerAnswered = ServerAnswers() - answeredBefore;
    figures.ReceiveBufferDrops = UdpReceiveBufferErrors().value_or(0) - dropsBefore;
    figures.SystemDrops = UdpDropsOfProcesses(pids).value_or(0) - systemDropsBefore;
    if (before && after) {
        figures.CpuSeconds = *after - *before;
        const double playerMinutes = static_cast<double>(Shape.Players) * result.Seconds / 60.0;
        figures.CpuPerPlayerMinute = figures.CpuSeconds / playerMinutes;
        if (machineBefore && machineAfter && benchBefore && benchAfter)
            figures.OtherCores = (*machineAfter - *machineBefore - figures.CpuSeconds - (*benchAfter - *benchBefore)) /
                                 result.Seconds;
    }
    figures.P50 = Percentile(result.Microseconds, 50);
    figures.P99 = Percentile(result.Microseconds, 99);
    figures.Sent = result.Sent;
    figures.Lost = result.Lost;
    figures.Misrouted = result.Misrouted + result.Corrupt + result.Foreign;
    figures.BenchLagMs = result.LargestLagMs;
    figures.BenchSkipped = result.SkippedSlots;
    figures.BenchCpuSeconds = result.DriverCpuSeconds;
    figures.BenchRealTime = result.DriverRealTime && serverRealTime;
    return figures;
}

}  // namespace relvane::bench
