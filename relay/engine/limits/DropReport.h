#pragma once
// How a budget reports what it drops: one line for a source when its drops
// begin, then at most one line an interval (a minute) with the count, for as
// long as they go on (LineAllowance with an allowance of one). The count
// line reads "<Noun> from SOURCE <verb> in the last minute: N"; sources the
// table had no room for share one count, as "other sources".
//
// Not thread-safe: its owner's thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "limits/LineAllowance.h"
#include "limits/LogLineSink.h"
#include "limits/SourceKey.h"

namespace relvane {

class DropReport {
public:
    using Clock = LineAllowance::Clock;

    DropReport(std::string noun, std::string verb, Clock::duration interval, size_t places,
               uint64_t seed = std::random_device()());

    // A drop from source at now: firstLine() when its drops begin, or the
    // count owed for its last interval, goes to sink.
    template <typename FirstLine>
    void Note(const SourceKey& source, Clock::time_point now, FirstLine firstLine, const LogLineSink& sink) {
        const LineAllowance::Verdict verdict = Lines.Admit(source, now);
        if (verdict.CountOwed) sink(CountLine(source, *verdict.CountOwed));
        if (verdict.Write) sink(firstLine());
    }

    // The count lines of sources that have gone quiet; call at NextDue().
    void TakeDueLines(Clock::time_point now, const LogLineSink& sink);
    std::optional<Clock::time_point> NextDue() const { return Lines.NextDue(); }

    // "(a count follows each minute they go on)", for first lines.
    std::string CountNote() const;

private:
    std::string CountLine(const SourceKey& source, uint64_t count) const;

    std::string Noun;
    std::string Verb;
    LineAllowance Lines;
};

}  // namespace relvane
