/*
 * Builds a drop report on a LineAllowance with an allowance of one. The caller makes each first
 * line, and this code only words the count lines, for sources that are still dropping and for
 * those that went quiet.
 */
#include "limits/DropReport.h"

#include <utility>

namespace relvane {

DropReport::DropReport(std::string noun, std::string verb, Clock::duration interval, size_t places, uint64_t seed)
    : Noun(std::move(noun)), Verb(std::move(verb)), Lines(1, interval, places, seed) {}

void DropReport::TakeDueLines(Clock::time_point now, const LogLineSink& sink) {
    Lines.TakeDue(now, [&](const SourceKey& source, uint64_t count) { sink(CountLine(source, count)); });
}

std::string DropReport::CountNote() const {
    return "(a count follows each " + IntervalText(Lines.Interval()) + " they go on)";
}

std::string DropReport::CountLine(const SourceKey& source, uint64_t count) const {
    // A key of kind None is the one TakeDue uses for the count of sources that found no place in
    // the table.
    const std::string from = source.KeyKind() == SourceKey::Kind::None ? "other sources" : source.Text();
    return Noun + " from " + from + " " + Verb + " in the last " + IntervalText(Lines.Interval()) + ": " +
           std::to_string(count);
}

}  // namespace relvane
