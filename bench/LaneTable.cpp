#include "LaneTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace relvane::bench {
namespace {

constexpr double NotMeasured = std::numeric_limits<double>::quiet_NaN();

double MedianOf(std::vector<double> values) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double value) { return std::isnan(value); }),
                 values.end());
    if (values.empty()) return NotMeasured;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Ratio(double value, double floor) { return floor > 0 ? value / floor : NotMeasured; }

std::string Cell(double value, int decimals) {
    if (std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

uint64_t Unanswered(const FlowsFigures& figures) {
    const uint64_t answered = figures.KeepAliveOwn + figures.KeepAliveMisrouted;
    return figures.KeepAliveSent > answered ? figures.KeepAliveSent - answered : 0;
}

// Each answered datagram was forwarded twice: to the server and back. A
// system that drops datagrams forwards fewer, which the per-player figure
// does not show.
double CpuPerMillion(const GameRateFigures& figures) {
    const double forwarded = 2.0 * static_cast<double>(figures.Sent - std::min(figures.Lost, figures.Sent));
    return forwarded > 0 ? figures.CpuSeconds / forwarded * 1e6 : NotMeasured;
}

struct Target {
    std::string Text;
    double Measured;
    std::string Unit;
    bool Met;
};

}  // namespace

LaneTable::LaneTable(FlowsShape flows, GameRateShape game) : Flows(flows), Game(game) {}

void LaneTable::Record(const LaneRound& round) { Rounds.push_back(round); }

template <typename Value>
double LaneTable::Median(Value value) const {
    std::vector<double> values;
    for (const LaneRound& round : Rounds) values.push_back(value(round));
    return MedianOf(values);
}

template <typename Value>
double LaneTable::Sum(Value value) const {
    double sum = NotMeasured;
    for (const LaneRound& round : Rounds) {
        const double added = value(round);
        if (!std::isnan(added)) sum = std::isnan(sum) ? added : sum + added;
    }
    return sum;
}

void LaneTable::PrintFlows(std::FILE* out, const FlowsFigures& figures) const {
    std::fprintf(out,
                 "  flows     listener p50 %s us p99 %s us, direct p50 %s us p99 %s us, p50 ratio %sx;\n"
                 "            measuring client: %llu lost, %llu other clients' replies; direct: %llu lost;\n"
                 "            keep-alive: %llu sent, %llu answered to their client, %llu to another client, %llu not\n"
                 "            answered (or still on their way);\n"
                 "            relay: %d descriptors (limit %ld), %d threads; other programs kept %s cores busy\n",
                 Cell(figures.ListenerP50, 1).c_str(), Cell(figures.ListenerP99, 1).c_str(),
                 Cell(figures.DirectP50, 1).c_str(), Cell(figures.DirectP99, 1).c_str(),
                 Cell(Ratio(figures.ListenerP50, figures.DirectP50), 2).c_str(),
                 static_cast<unsigned long long>(figures.ListenerLost),
                 static_cast<unsigned long long>(figures.ListenerStrays),
                 static_cast<unsigned long long>(figures.DirectLost),
                 static_cast<unsigned long long>(figures.KeepAliveSent),
                 static_cast<unsigned long long>(figures.KeepAliveOwn),
                 static_cast<unsigned long long>(figures.KeepAliveMisrouted),
                 static_cast<unsigned long long>(Unanswered(figures)), figures.RelayDescriptors,
                 figures.RelayDescriptorLimit, figures.RelayThreads, Cell(figures.OtherCores, 2).c_str());
}

void LaneTable::PrintGame(std::FILE* out, const char* name, const GameRateFigures& figures) const {
    std::fprintf(out,
                 "  %-9s CPU %s s = %s s per player-minute (%s s per million datagrams forwarded), round trip\n"
                 "            p50 %s us p99 %s us, %llu sent, %llu lost,\n"
                 "            %llu misrouted or bad; the server answered %llu; receive-buffer drops %llu, %llu of them at\n"
                 "            %s's own sockets;\n"
                 "            benchmark: latest send %.2f ms late, %llu slots skipped, driver CPU %.2f s%s;\n"
                 "            other programs kept %s cores busy meanwhile\n",
                 name, Cell(figures.CpuSeconds, 2).c_str(), Cell(figures.CpuPerPlayerMinute, 4).c_str(),
                 Cell(CpuPerMillion(figures), 2).c_str(), Cell(figures.P50, 1).c_str(), Cell(figures.P99, 1).c_str(), static_cast<unsigned long long>(figures.Sent),
                 static_cast<unsigned long long>(figures.Lost), static_cast<unsigned long long>(figures.Misrouted),
                 static_cast<unsigned long long>(figures.ServerAnswered),
                 static_cast<unsigned long long>(figures.ReceiveBufferDrops),
                 static_cast<unsigned long long>(figures.SystemDrops), name, figures.BenchLagMs,
                 static_cast<unsigned long long>(figures.BenchSkipped), figures.BenchCpuSeconds,
                 figures.BenchRealTime ? " (it and the fake server at real-time priority)" : "", Cell(figures.OtherCores, 2).c_str());
}

void LaneTable::PrintRound(std::FILE* out, size_t round) const {
    const LaneRound& figures = Rounds[round];
    std::fprintf(out, "lane round %zu (load average %s)\n", round + 1, figures.LoadAverage.c_str());
    if (figures.Flows) PrintFlows(out, *figures.Flows);
    if (figures.RelayGame) PrintGame(out, "relay", *figures.RelayGame);
    if (figures.NginxGame) PrintGame(out, "nginx-1w", *figures.NginxGame);
    std::fflush(out);
}

void LaneTable::PrintSummary(std::FILE* out) const {
    const auto flows = [](auto field) {
        return [field](const LaneRound& round) { return round.Flows ? field(*round.Flows) : NotMeasured; };
    };
    std::fprintf(out, "\nLoad lanes, medians over %zu rounds (lost and misrouted: sums)\n", Rounds.size());
    std::fprintf(out, "  listener with %zu flows: p50 %s us, p99 %s us; direct p50 %s us, p99 %s us; p50 ratio %sx\n",
                 Flows.Flows, Cell(Median(flows([](const FlowsFigures& f) { return f.ListenerP50; })), 1).c_str(),
                 Cell(Median(flows([](const FlowsFigures& f) { return f.ListenerP99; })), 1).c_str(),
                 Cell(Median(flows([](const FlowsFigures& f) { return f.DirectP50; })), 1).c_str(),
                 Cell(Median(flows([](const FlowsFigures& f) { return f.DirectP99; })), 1).c_str(),
                 Cell(Median(flows([](const FlowsFigures& f) { return Ratio(f.ListenerP50, f.DirectP50); })), 2).c_str());
    std::fprintf(out, "    measuring client lost %s, other clients' replies %s; keep-alive replies to another client %s\n",
                 Cell(Sum(flows([](const FlowsFigures& f) { return static_cast<double>(f.ListenerLost); })), 0).c_str(),
                 Cell(Sum(flows([](const FlowsFigures& f) { return static_cast<double>(f.ListenerStrays); })), 0).c_str(),
                 Cell(Sum(flows([](const FlowsFigures& f) { return static_cast<double>(f.KeepAliveMisrouted); })), 0).c_str());
    const auto relay = [](auto field) {
        return [field](const LaneRound& round) { return round.RelayGame ? field(*round.RelayGame) : NotMeasured; };
    };
    const auto nginx = [](auto field) {
        return [field](const LaneRound& round) { return round.NginxGame ? field(*round.NginxGame) : NotMeasured; };
    };
    std::fprintf(out, "  game rate, %d players at %.0f/s each way for %.0f s:\n", Game.Players, Game.PerSecond,
                 std::chrono::duration<double>(Game.Duration).count());
    const auto row = [&](const char* name, auto pick) {
        std::fprintf(out, "    %-9s CPU %s s per player-minute, round trip p50 %s us p99 %s us, lost %s, misrouted or bad %s\n",
                     name, Cell(Median(pick([](const GameRateFigures& f) { return f.CpuPerPlayerMinute; })), 4).c_str(),
                     Cell(Median(pick([](const GameRateFigures& f) { return f.P50; })), 1).c_str(),
                     Cell(Median(pick([](const GameRateFigures& f) { return f.P99; })), 1).c_str(),
                     Cell(Sum(pick([](const GameRateFigures& f) { return static_cast<double>(f.Lost); })), 0).c_str(),
                     Cell(Sum(pick([](const GameRateFigures& f) { return static_cast<double>(f.Misrouted); })), 0).c_str());
    };
    row("relay", relay);
    row("nginx-1w", nginx);
    std::fflush(out);
}

bool LaneTable::PrintTargets(std::FILE* out) const {
    const double flowsRatio = Median([](const LaneRound& round) {
        return round.Flows ? Ratio(round.Flows->ListenerP50, round.Flows->DirectP50) : NotMeasured;
    });
    const double flowsFaults = Sum([](const LaneRound& round) {
        return round.Flows ? static_cast<double>(round.Flows->ListenerLost + round.Flows->ListenerStrays +
                                                 round.Flows->KeepAliveMisrouted)
                           : NotMeasured;
    });
    const double cpuRatio = Median([](const LaneRound& round) {
        return round.RelayGame && round.NginxGame
                   ? Ratio(round.RelayGame->CpuPerPlayerMinute, round.NginxGame->CpuPerPlayerMinute)
                   : NotMeasured;
    });
    const double gameFaults = Sum([](const LaneRound& round) {
        return round.RelayGame ? static_cast<double>(round.RelayGame->Lost + round.RelayGame->Misrouted) : NotMeasured;
    });
    const std::string flows = std::to_string(Flows.Flows);
    const std::vector<Target> targets = {
        {"listener server-info p50 with " + flows + " flows <= 2.5x direct", flowsRatio, "x", flowsRatio <= 2.5},
        {"listener with " + flows + " flows: replies lost or misrouted == 0", flowsFaults, "", flowsFaults == 0},
        {"game rate: relay CPU per player-minute <= nginx-1w's", cpuRatio, "x", cpuRatio <= 1.0},
        {"game rate: relay datagrams lost or misrouted == 0", gameFaults, "", gameFaults == 0},
    };
    std::fprintf(out, "\nTargets of the load lanes\n");
    bool allMet = true;
    for (const Target& target : targets) {
        // A lane that did not run neither passes nor misses.
        const bool measured = !std::isnan(target.Measured);
        allMet = allMet && (!measured || target.Met);
        std::fprintf(out, "  %-62s %10s%-3s %s\n", target.Text.c_str(), Cell(target.Measured, 3).c_str(),
                     target.Unit.c_str(), !measured ? "n/a" : target.Met ? "PASS" : "MISS");
    }
    std::fflush(out);
    return allMet;
}

}  // namespace relvane::bench
