/*
 * Caps the log lines that strangers cause, first per host and then overall. Write asks PerSource
 * for a verdict on the line. Any count line that source owes, and then the line itself, go through
 * PassCeiling. PassCeiling asks Overall, whose one key is SourceKey(), and writes the line or adds
 * it to the overall count. TakeDueLines flushes the quiet sources' counts through the same ceiling
 * before Overall's due counts are taken.
 */
#include "limits/StrangerLogLimiter.h"

#include <algorithm>

namespace relvane {

StrangerLogLimiter::StrangerLogLimiter(const StrangerLogSettings& settings, RelayCounters& counters,
                                       Clock::duration interval, size_t places, uint64_t seed)
    : Limits(settings),
      Counters(counters),
      PerSource(settings.LinesPerSource, interval, places, seed),
      Overall(settings.LinesInAll, interval, 1, seed ^ 0x9e3779b97f4a7c15ULL) {}

void StrangerLogLimiter::Write(const SocketAddress& source, const std::string& line, Clock::time_point now,
                               const LogLineSink& sink) {
    const SourceKey host = SourceKey::HostOf(source);
    const LineAllowance::Verdict verdict = PerSource.Admit(host, now);
    // The count line goes first, so the log tells of the held-back lines before the next line from
    // the same source. It stands for that many lines if the ceiling refuses it.
    if (verdict.CountOwed) PassCeiling(SourceCountLine(host, *verdict.CountOwed), *verdict.CountOwed, now, sink);
    if (verdict.Write) return PassCeiling(line, 0, now, sink);
    // A line held back per source is counted here, once; PassCeiling will not count it again.
    Counters.LogLinesHeldBack.fetch_add(1, std::memory_order_relaxed);
}

void StrangerLogLimiter::WriteForAll(const std::string& line, Clock::time_point now, const LogLineSink& sink) {
    PassCeiling(line, 0, now, sink);
}

void StrangerLogLimiter::PassCeiling(const std::string& line, uint64_t standsFor, Clock::time_point now,
                                     const LogLineSink& sink) {
    const LineAllowance::Verdict verdict = Overall.Admit(SourceKey(), now);
    if (verdict.CountOwed) sink(OverallCountLine(*verdict.CountOwed));
    if (verdict.Write) return sink(line);
    // Admit counted one line held back; a count line stands for more.
    if (standsFor > 1) Overall.HoldBack(SourceKey(), standsFor - 1, now);
    // Only a line of its own is counted here. The lines a count line stands for were counted when
    // they were first held back.
    if (standsFor == 0) Counters.LogLinesHeldBack.fetch_add(1, std::memory_order_relaxed);
}

void StrangerLogLimiter::TakeDueLines(Clock::time_point now, const LogLineSink& sink) {
    PerSource.TakeDue(now, [&](const SourceKey& source, uint64_t heldBack) {
        PassCeiling(SourceCountLine(source, heldBack), heldBack, now, sink);
    });
    Overall.TakeDue(now, [&](const SourceKey&, uint64_t heldBack) { sink(OverallCountLine(heldBack)); });
}

std::optional<StrangerLogLimiter::Clock::time_point> StrangerLogLimiter::NextDue() const {
    const std::optional<Clock::time_point> source = PerSource.NextDue();
    const std::optional<Clock::time_point> overall = Overall.NextDue();
    // Either allowance may have nothing due; the earlier of the two otherwise.
    if (!source) return overall;
    if (!overall) return source;
    return std::min(*source, *overall);
}

std::string StrangerLogLimiter::SourceCountLine(const SourceKey& source, uint64_t heldBack) const {
    // The table's overflow comes as the key of none: sources not named.
    const std::string from = source.KeyKind() == SourceKey::Kind::None ? "other sources" : source.Text();
    return "Log lines caused by " + from + " held back in the last " + IntervalText(PerSource.Interval()) + ": " +
           std::to_string(heldBack) + " (at most " + std::to_string(Limits.LinesPerSource) + " a " +
           IntervalText(PerSource.Interval()) + " from one source)";
}

std::string StrangerLogLimiter::OverallCountLine(uint64_t heldBack) const {
    return "Log lines caused by strangers held back in the last " + IntervalText(Overall.Interval()) + ": " +
           std::to_string(heldBack) + " (at most " + std::to_string(Limits.LinesInAll) + " a " +
           IntervalText(Overall.Interval()) + " from all sources)";
}

}  // namespace relvane
