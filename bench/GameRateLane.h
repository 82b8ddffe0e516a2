#pragma once
// The game-rate lane: a few hundred players at a game's rate each way for a
// fixed time, through the relay and, on the same load, through the nginx
// stream proxy with one worker. Through the relay half the players are
// NetQuake connections (connection request through the listener, then game
// datagrams to the connection endpoint named in the accepted reply), half
// QuakeWorld sessions (challenge and connect through the listener, then
// sequenced game packets to the listening port). Through nginx every player
// sends game datagrams to the proxy's port, which forwards to one game port
// of the fake server.
//
// Figures: the CPU time (utime + stime) of the relay, or of nginx's master
// and worker, over the sending, per player-minute; the round trips' p50 and
// p99; datagrams lost or misrouted.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "FakeGameServer.h"
#include "GameRateDriver.h"
#include "RelayProcess.h"

namespace relvane::bench {

struct GameRateShape {
    int Players = 256;
    double PerSecond = 72;
    std::chrono::milliseconds Duration{20000};
    size_t Size = 32;  // of each game datagram (a QuakeWorld packet adds its header)
};

// NaN: not measured.
struct GameRateFigures {
    double CpuSeconds = std::numeric_limits<double>::quiet_NaN();
    double CpuPerPlayerMinute = std::numeric_limits<double>::quiet_NaN();
    double P50 = std::numeric_limits<double>::quiet_NaN();
    double P99 = std::numeric_limits<double>::quiet_NaN();
    uint64_t Sent = 0;
    uint64_t Lost = 0;
    uint64_t Misrouted = 0;  // misrouted, corrupted or foreign answers
    // Where the lost ones went: game datagrams the fake server answered, and
    // datagrams the machine dropped for full receive buffers, during the run.
    uint64_t ServerAnswered = 0;
    uint64_t ReceiveBufferDrops = 0;
    uint64_t SystemDrops = 0;  // of those, at the measured system's own sockets
    double BenchLagMs = 0;   // the driver's latest send
    uint64_t BenchSkipped = 0;
    double BenchCpuSeconds = 0;
    bool BenchRealTime = false;
    // Cores that other programs kept busy on average over the run (the
    // machine's busy time less the measured system's and the benchmark's).
    double OtherCores = std::numeric_limits<double>::quiet_NaN();
};

class GameRateLane {
public:
    GameRateLane(GameRateShape shape, FakeGameServer& server, RelayLaunch launch);

    // On a relay of its own.
    std::optional<GameRateFigures> MeasureRelay(std::string* failure);
    // On an nginx-1w proxy of its own; nullopt with *failure empty when
    // nginx is not installed.
    std::optional<GameRateFigures> MeasureNginx(std::string* failure);

private:
    std::optional<std::vector<GamePlayer>> RelayPlayers(uint16_t listenPort, std::string* failure);
    std::optional<std::vector<GamePlayer>> ProxyPlayers(uint16_t proxyPort, std::string* failure);
    uint64_t ServerAnswers() const;
    // Drives players; pids are the measured system's processes (the relay;
    // nginx's master and worker), whose CPU time and socket drops count.
    std::optional<GameRateFigures> Drive(std::vector<GamePlayer> players, const std::vector<int>& pids,
                                         std::string* failure);

    const GameRateShape Shape;
    FakeGameServer& Server;
    const RelayLaunch Launch;
    uint32_t NextConnectionId = 0x60000000u;  // apart from the other lanes' ids
};

}  // namespace relvane::bench
