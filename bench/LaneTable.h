#pragma once
// The figures of the two load lanes, one set per round: the listener with
// many live flows (FlowsLane) and players at a game's rate (GameRateLane),
// printed round by round, as medians over the rounds, and judged against
// their targets.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "FlowsLane.h"
#include "GameRateLane.h"

namespace relvane::bench {

struct LaneRound {
    std::optional<FlowsFigures> Flows;
    std::optional<GameRateFigures> RelayGame;
    std::optional<GameRateFigures> NginxGame;
    std::string LoadAverage;  // at the start of the round
};

class LaneTable {
public:
    LaneTable(FlowsShape flows, GameRateShape game);

    void Record(const LaneRound& round);
    void PrintRound(std::FILE* out, size_t round) const;
    void PrintSummary(std::FILE* out) const;
    // Prints the targets with PASS / MISS (n/a when a lane did not run);
    // true when all measured ones pass.
    bool PrintTargets(std::FILE* out) const;

private:
    void PrintFlows(std::FILE* out, const FlowsFigures& figures) const;
    void PrintGame(std::FILE* out, const char* name, const GameRateFigures& figures) const;
    template <typename Value>
    double Median(Value value) const;
    template <typename Value>
    double Sum(Value value) const;

    const FlowsShape Flows;
    const GameRateShape Game;
    std::vector<LaneRound> Rounds;
};

}  // namespace relvane::bench
