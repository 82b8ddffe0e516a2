#include "endpoint/ListenerLimits.h"

#include <algorithm>
#include <utility>

namespace relvane {
namespace {

ListenerLimits::Clock::duration AsClock(std::chrono::microseconds duration) {
    return std::chrono::duration_cast<ListenerLimits::Clock::duration>(duration);
}

std::optional<ListenerLimits::Clock::time_point> Earlier(std::optional<ListenerLimits::Clock::time_point> a,
                                                         std::optional<ListenerLimits::Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

ListenerLimits::ListenerLimits(const EngineSettings& settings, RelayCounters& counters, EventLoop& loop,
                               LogLineSink write)
    : Write(std::move(write)),
      Queries(settings.Queries, counters, AsClock(settings.LimitReportInterval)),
      NewFlows(settings.NewFlows, counters, AsClock(settings.LimitReportInterval)),
      StrangerLines(settings.StrangerLog, counters, AsClock(settings.LimitReportInterval)),
      ServerSends("Server Send Error", counters, AsClock(settings.LimitReportInterval)),
      ClientSends("Server Send Error", counters, AsClock(settings.LimitReportInterval)),
      CountLines(loop, [this] { return NextDue(); }, [this] { WriteDueLines(); }) {}

LogLineSink ListenerLimits::CausedBy(const SocketAddress& source) {
    return [this, source](const std::string& line) { StrangerLines.Write(source, line, Clock::now(), Write); };
}

LogLineSink ListenerLimits::ForAll() {
    // A budget writes at most one line a source a minute already, and its
    // first line must not wait behind the source's requests: the ceiling
    // alone holds these lines.
    return [this](const std::string& line) { StrangerLines.WriteForAll(line, Clock::now(), Write); };
}

bool ListenerLimits::AdmitQuery(const SocketAddress& source) {
    const bool answer = Queries.Admit(source, Clock::now(), ForAll());
    if (!answer) CountLines.Arm();
    return answer;
}

bool ListenerLimits::AdmitNewFlow(const SocketAddress& client) {
    const bool open = NewFlows.Admit(client, Clock::now(), ForAll());
    if (!open) CountLines.Arm();
    return open;
}

void ListenerLimits::LogCausedBy(const SocketAddress& source, const std::string& line) {
    StrangerLines.Write(source, line, Clock::now(), Write);
    CountLines.Arm();
}

void ListenerLimits::ServerSendFailed(const SocketAddress& target, int errorCode) {
    // The target is the admin's, not a stranger's: its lines are bounded by the report alone.
    ServerSends.Failed(target, errorCode, Clock::now(), Write);
    CountLines.Arm();
}

void ListenerLimits::ClientSendFailed(const SocketAddress& client, int errorCode) {
    ClientSends.Failed(client, errorCode, Clock::now(), ForAll());
    CountLines.Arm();
}

std::optional<ListenerLimits::Clock::time_point> ListenerLimits::NextDue() const {
    std::optional<Clock::time_point> next = Earlier(Queries.NextDue(), NewFlows.NextDue());
    next = Earlier(next, StrangerLines.NextDue());
    next = Earlier(next, ServerSends.NextDue());
    return Earlier(next, ClientSends.NextDue());
}

void ListenerLimits::WriteDueLines() {
    const Clock::time_point now = Clock::now();
    // The budgets' count lines are lines strangers caused: they pass the
    // log limits, whose own count lines come last.
    auto limited = [this, now](const std::string& line) { StrangerLines.WriteForAll(line, now, Write); };
    Queries.TakeDueLines(now, limited);
    NewFlows.TakeDueLines(now, limited);
    ClientSends.TakeDueLines(now, limited);
    ServerSends.TakeDueLines(now, Write);
    StrangerLines.TakeDueLines(now, Write);
}

}  // namespace relvane
