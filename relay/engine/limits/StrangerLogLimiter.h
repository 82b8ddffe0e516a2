#pragma once
// Keeps the log lines that strangers can cause few, whatever they send:
// requests, refusals, unknown commands, oversized datagrams, failed sends.
// Each source host gets a few lines an interval (8 a minute), then one line
// with the count of those held back; all sources together get a ceiling
// (100 a minute), then one line with the count. So a flood from one
// address, or from many forged ones, writes a bounded number of lines, and
// the counts say what was left out: every line is either written or counted
// in exactly one count line. Held-back lines also go to the relay's
// LogLinesHeldBack counter.
//
// Sources live in a fixed-size table (LineAllowance): constant work per
// line. Count lines are written when the source's next line comes, or by
// TakeDueLines, which the owner calls on a timer at NextDue().
//
// Not thread-safe: its owner's loop thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "RelayCounters.h"
#include "SocketAddress.h"
#include "limits/LineAllowance.h"
#include "limits/LogLineSink.h"

namespace relvane {

struct StrangerLogSettings {
    uint32_t LinesPerSource = 8;  // an interval, from one host
    uint32_t LinesInAll = 100;    // an interval, from every host together
};

class StrangerLogLimiter {
public:
    using Clock = LineAllowance::Clock;
    static constexpr size_t DefaultSlots = 4096;

    StrangerLogLimiter(const StrangerLogSettings& settings, RelayCounters& counters,
                       Clock::duration interval = std::chrono::minutes(1), size_t places = DefaultSlots,
                       uint64_t seed = std::random_device()());

    // A line that source caused at now: to sink, after any count line owed,
    // when the limits allow it; else held back and counted.
    void Write(const SocketAddress& source, const std::string& line, Clock::time_point now, const LogLineSink& sink);

    // A line that strangers caused but no one source alone (a budget's
    // count line): held to the overall ceiling only.
    void WriteForAll(const std::string& line, Clock::time_point now, const LogLineSink& sink);

    // The count lines owed by sources gone quiet, and the overall one; call
    // at NextDue().
    void TakeDueLines(Clock::time_point now, const LogLineSink& sink);
    std::optional<Clock::time_point> NextDue() const;

private:
    // A line passes the overall ceiling; heldBack is how many held-back lines
    // it stands for (0 for a line of its own), counted in the overall count
    // when it cannot be written.
    void PassCeiling(const std::string& line, uint64_t standsFor, Clock::time_point now, const LogLineSink& sink);
    std::string SourceCountLine(const SourceKey& source, uint64_t heldBack) const;
    std::string OverallCountLine(uint64_t heldBack) const;

    StrangerLogSettings Limits;
    RelayCounters& Counters;
    LineAllowance PerSource;
    LineAllowance Overall;  // one key: SourceKey()
};

}  // namespace relvane
