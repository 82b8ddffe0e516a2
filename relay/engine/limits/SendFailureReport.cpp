/*
 * Logs failed sends once per target per interval. Failed counts every failure and keys the target
 * by address and port. It asks Lines for a verdict and writes any count owed before the new
 * failure line. TakeDueLines writes the counts of targets that have gone quiet.
 */
#include "limits/SendFailureReport.h"

#include <utility>

#include "PlatformSockets.h"

namespace relvane {

// An allowance of one line per interval: the first failure towards a target is named, and later
// ones are only counted.
SendFailureReport::SendFailureReport(std::string event, RelayCounters& counters, Clock::duration interval,
                                     size_t places, uint64_t seed)
    : Event(std::move(event)), Counters(counters), Lines(1, interval, places, seed) {}

void SendFailureReport::Failed(const SocketAddress& target, int errorCode, Clock::time_point now,
                               const LogLineSink& sink) {
    Counters.FailedSends.fetch_add(1, std::memory_order_relaxed);
    const SourceKey key = SourceKey::EndpointOf(target);
    const LineAllowance::Verdict verdict = Lines.Admit(key, now);
    if (verdict.CountOwed) sink(CountLine(key, *verdict.CountOwed));
    if (verdict.Write) sink(Event + " to " + key.Text() + " : " + SocketErrorText(errorCode));
}

void SendFailureReport::TakeDueLines(Clock::time_point now, const LogLineSink& sink) {
    Lines.TakeDue(now, [&](const SourceKey& target, uint64_t more) { sink(CountLine(target, more)); });
}

std::string SendFailureReport::CountLine(const SourceKey& target, uint64_t more) const {
    // A Kind::None key stands for the targets that did not fit in the table.
    const std::string to = target.KeyKind() == SourceKey::Kind::None ? "other targets" : target.Text();
    return Event + " to " + to + " : " + std::to_string(more) + " more in the last " +
           IntervalText(Lines.Interval());
}

}  // namespace relvane
